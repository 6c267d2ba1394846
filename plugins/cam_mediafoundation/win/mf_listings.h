#pragma once
// The Media Foundation camera's listing producers: a malloc text or null.
namespace mf {
char* ListDevicesJson();
char* ListFormatsJson(const char* device);
char* ListControlsJson(const char* device);
}  // namespace mf

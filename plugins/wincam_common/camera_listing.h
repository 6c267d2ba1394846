#pragma once
// The table operations list_devices, list_formats and list_controls of the
// Windows cameras around their producers: argument checks, error texts and
// the exception boundary. A producer returns a malloc text or null.
#include <string>

#include "plugins/api/plugin_api.h"

using DeviceListProducer = char* (*)();
using DeviceQueryProducer = char* (*)(const char* device);

PluginStatus PluginListDevices(void* ctx, char** out, DeviceListProducer producer);
PluginStatus PluginListFormats(void* ctx, const char* device, char** out, DeviceQueryProducer producer);
PluginStatus PluginListControls(void* ctx, const char* device, char** out, DeviceQueryProducer producer);

// A copy of a listing document on the C heap; null when memory runs out.
char* CopyListing(const std::string& document);

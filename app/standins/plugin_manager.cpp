/*
 * Looks up plug-in entries by type; loading a directory only logs and leaves the registries as
 * they are.
 */
#include "app/standins/plugin_manager.h"

#include <spdlog/spdlog.h>

void PluginManager::LoadDirectory(const std::string& directory) {
  spdlog::debug("Plugin loading not available yet; skipping {}", directory);
}

const PluginEntry* FindPluginEntry(const PluginRegistry& registry, const std::string& type) {
  auto it = registry.find(type);
  // Points into the map, so it stays valid until that entry is erased.
  return it == registry.end() ? nullptr : &it->second;
}

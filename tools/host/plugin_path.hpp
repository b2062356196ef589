// Which instrument a tool loads: the one named with --plugin, else Vorlan's
// own library next to the program (a build folder) or in lib/vst beside the
// program's bin folder (an installed tree).
#ifndef VORLAN_TOOLS_HOST_PLUGIN_PATH_HPP
#define VORLAN_TOOLS_HOST_PLUGIN_PATH_HPP

#include <string>

#ifdef _WIN32
constexpr const char* kPluginFileName = "vorlan.dll";
#else
constexpr const char* kPluginFileName = "vorlan.so";
#endif

// `named` is what --plugin gave ("" for none). False with a one-line reason
// that lists where it looked.
bool findPlugin(const std::string& named, std::string& path, std::string& error);

#endif

/*
 * Settles which plug-in file to load: a path from the caller is passed on without a look at the
 * disk, otherwise two places relative to the program's folder are tried.
 */
#include "plugin_path.hpp"

#include "os.hpp"

bool findPlugin(const std::string& named, std::string& path, std::string& error)
{
    if (!named.empty()) {
        path = named;
        return true;
    }
    const std::string dir = host_os::executableDir();
#ifdef _WIN32
    const std::string candidates[] = {dir + "\\" + kPluginFileName, dir + "\\..\\lib\\vst\\" + kPluginFileName};
#else
    const std::string candidates[] = {dir + "/" + kPluginFileName, dir + "/../lib/vst/" + kPluginFileName};
#endif
    // The first regular file wins; a folder of that name is passed over.
    for (const std::string& c : candidates)
        if (host_os::pathKind(c) == host_os::PathKind::Regular) {
            path = c;
            return true;
        }
    error = std::string("cannot find the plug-in ") + kPluginFileName + ": looked for " + candidates[0] + " and " +
            candidates[1] + "; name it with --plugin PATH";
    return false;
}

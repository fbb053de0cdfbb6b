#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A plug-in module loaded by a host test writes to the user's folders and, when its window opens,
// asks the network for a version file. This points HOME and XDG_CONFIG_HOME at a fresh scratch
// folder and every proxy variable at a closed port on loopback, so neither the user's files nor
// anything past this machine is touched; the folder goes when the object does.
class OfflineScratchHome
{
public:
    explicit OfflineScratchHome (const char* name)
    {
        std::string pattern = "/tmp/" + std::string (name) + "-XXXXXX";
        if (mkdtemp (pattern.data()) == nullptr)
            return;

        folder = pattern;
        const auto home = folder / "home";
        std::filesystem::create_directories (home / ".config");
        setenv ("HOME", home.c_str(), 1);
        setenv ("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        for (const char* variable :
             { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
            setenv (variable, "http://127.0.0.1:9", 1);
        unsetenv ("no_proxy");
        unsetenv ("NO_PROXY");
    }

    ~OfflineScratchHome()
    {
        if (!folder.empty())
            std::filesystem::remove_all (folder);
    }

    bool isReady() const { return !folder.empty(); }

private:
    std::filesystem::path folder;
};

// SPDX-License-Identifier: MIT
// How the adapters find the module library they publish: whatever the host loaded
// before them and however it loaded them, by the name of a copied, symlinked or
// hard-linked plugin file, and never waiting on something that is not a file.
#include "plugin_binaries.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Format {
    const char* name;
    const char* adapter;                        // under dist/adapters/
    std::string (*pluginFile)(const char*);     // where a host finds the plugin of a module
    std::string (*libraryFile)(const char*);    // where that plugin finds the module library
    std::string (*published)(const OpenedBinary&);
    std::string (*identity)(const char*);       // what the plugin of a module publishes first
};

const Format kLadspa{
    "LADSPA", "nq_ladspa.so", [](const char* module) { return "ladspa/" + std::string(module) + "_ladspa.so"; },
    [](const char* module) { return "nqmodules/" + std::string(module) + ".so"; },
    [](const OpenedBinary& binary) { return binary.firstLadspaLabel(); },
    [](const char* module) { return std::string(module) == "korvane" ? std::string("rz-korvane2") : "wq-stepgrid"; }};
const Format kLv2{
    "LV2", "nq_lv2.so",
    [](const char* module) { return "lv2/" + std::string(module) + ".lv2/" + module + "_lv2.so"; },
    [](const char* module) { return "lv2/" + std::string(module) + ".lv2/" + module + ".so"; },
    [](const OpenedBinary& binary) { return binary.firstLv2Uri(); },
    [](const char* module) { return std::string(module) == "korvane" ? kKorvaneUri : kStepgridUri; }};

constexpr int kGlobal = RTLD_NOW | RTLD_GLOBAL;

// Another plugin that exports the same entry, loaded globally as hosts' scans and
// GLib's loader do. The system's are built for x86-64, and left out of the sanitizer
// build: caps deletes an object by the wrong type when it is unloaded.
std::vector<std::string> peersOf(const Format& format) {
    std::vector<std::string> peers = {kDist + "/" + format.pluginFile("korvane")};
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
    if (&format == &kLadspa) peers.insert(peers.end(), {"/usr/lib/ladspa/caps.so", "/usr/lib/ladspa/amp_1181.so"});
#endif
    return peers;
}

TEST(PluginLoading, PluginsLoadedGloballyBeforeOursDoNotAnswerForThem) {
    for (const Format* format : {&kLadspa, &kLv2}) {
        for (const std::string& peer : peersOf(*format)) {
            const OpenedBinary before(peer, kGlobal);
            ASSERT_TRUE(before.opened()) << peer << ": " << dlerror();
            const OpenedBinary ours(kDist + "/" + format->pluginFile("stepgrid"), kGlobal);
            EXPECT_EQ(format->published(ours), format->identity("stepgrid")) << format->name << " after " << peer;
        }
    }
}

// store/ holds two copies of the adapter; the korvane plugin is a symlink to one, the
// stepgrid plugin a hard link of the other; both are loaded globally, one after the other.
TEST(PluginLoading, SymlinkedAndHardLinkedCopiesEachPublishTheirOwnModule) {
    for (const Format* format : {&kLadspa, &kLv2}) {
        const PluginFolder folder;
        folder.copy(kDist + "/adapters/" + format->adapter, "store/first.so");
        folder.copy(kDist + "/adapters/" + format->adapter, "store/second.so");
        folder.symlink((folder / "store/first.so").string(), format->pluginFile("korvane"));
        folder.hardLink("store/second.so", format->pluginFile("stepgrid"));
        for (const char* module : {"korvane", "stepgrid"}) {
            const std::string library = format->libraryFile(module);
            folder.symlink(kDist + "/nqmodules/" + module + ".so", library);
            folder.symlink(kDist + "/nqmodules/" + module + ".nqplugin.json",
                           library.substr(0, library.size() - 3) + ".nqplugin.json");
        }
        const OpenedBinary korvane((folder / format->pluginFile("korvane")).string(), kGlobal);
        const OpenedBinary stepgrid((folder / format->pluginFile("stepgrid")).string(), kGlobal);
        EXPECT_EQ(format->published(korvane), format->identity("korvane")) << format->name << ", symlinked";
        EXPECT_EQ(format->published(stepgrid), format->identity("stepgrid")) << format->name << ", hard-linked";
    }
}

// In a child, so that a plugin waiting on a FIFO is ended by its alarm, not the run.
TEST(PluginLoading, ALibraryThatIsNotARegularFileIsRefusedWithoutWaiting) {
    const struct {
        const char* name;
        int (*make)(const char* path);
    } impostors[] = {
        {"a FIFO", [](const char* path) { return mkfifo(path, 0600); }},
        {"a directory", [](const char* path) { return mkdir(path, 0700); }},
    };
    for (const Format* format : {&kLadspa, &kLv2}) {
        for (const auto& impostor : impostors) {
            const PluginFolder folder;
            folder.copy(kDist + "/adapters/" + format->adapter, format->pluginFile("korvane"));
            ASSERT_EQ(impostor.make(folder.place(format->libraryFile("korvane")).c_str()), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                alarm(60);
                const OpenedBinary plugin((folder / format->pluginFile("korvane")).string(), RTLD_NOW | RTLD_LOCAL);
                _exit(plugin.opened() && format->published(plugin).empty() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << format->name << " with " << impostor.name << ": "
                << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "published a module");
        }
    }
}

} // namespace

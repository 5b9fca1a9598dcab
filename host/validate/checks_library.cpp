// SPDX-License-Identifier: MIT
// library.*: what the file and its loading show before any module is made.
#include "checks.hpp"
#include "fp_state.hpp"
#include "rig.hpp"

#include "host/library/binary_image.hpp"
#include "host/library/module_library.hpp"
#include "host/library/private_temp.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
// Inspects the library as a file and while it loads and runs. The export and import checks read
// the binary image without loading it, while the others go through context.library(), whose first
// call does the loading. The output check redirects descriptors 1 and 2 to a temporary file, and
// these macros give its descriptor calls one name on both platforms.
#define NQ_DUP _dup
#define NQ_DUP2 _dup2
#define NQ_CLOSE _close
#else
#include <unistd.h>
#define NQ_DUP dup
#define NQ_DUP2 dup2
#define NQ_CLOSE close
#endif

namespace {

BinaryImage imageOf(CheckContext& context) {
    BinaryImage image;
    std::string error;
    if (!readBinaryImage(context.libraryPath(), image, error)) context.abort(error);
    return image;
}

// The platform's own libraries; anything else is a runtime the module should carry inside.
bool platformLibrary(const std::string& name) {
#if defined(_WIN32)
    std::string file = name;
    // Windows file names ignore case, so "KERNEL32.dll" has to match too. tolower needs the
    // unsigned char, as a negative value would be undefined.
    std::transform(file.begin(), file.end(), file.begin(), [](unsigned char c) { return std::tolower(c); });
    return file == "kernel32.dll" || file == "msvcrt.dll" || file == "ntdll.dll" || file == "ucrtbase.dll" ||
           file.rfind("api-ms-win-", 0) == 0;
#else
    // The loader's name varies with the architecture, so only its prefix is compared.
    return name == "libc.so.6" || name == "libm.so.6" || name.rfind("ld-linux", 0) == 0;
#endif
}

} // namespace

void checkLibraryLoad(CheckContext& context) {
    const FpControlState before = readFpControl();
    // Called for its side effect: this first use loads the library, so the state has to be read
    // before it.
    context.library();
    const FpControlState after = readFpControl();
    if (!sameControl(before, after)) context.fail("loading the library changed the floating-point control state");
}

void checkLibraryExports(CheckContext& context) {
    BinaryImage image = imageOf(context);
    // binary_search below needs sorted names.
    std::sort(image.exports.begin(), image.exports.end());
    const std::vector<std::string> expected = {"getModuleProperties", "makeModule"};
    for (const std::string& name : expected) {
        if (!std::binary_search(image.exports.begin(), image.exports.end(), name)) context.fail("does not export '" + name + "'");
    }
    for (const std::string& name : image.exports) {
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) context.fail("also exports '" + name + "'");
    }
}

void checkLibraryImports(CheckContext& context) {
    for (const std::string& name : imageOf(context).needed) {
        if (!platformLibrary(name)) context.fail("needs '" + name + "', which is not a platform library");
    }
}

void checkLibrarySilent(CheckContext& context) {
    std::string error;
    std::FILE* file = openUnnamedTemporaryFile(error);
    if (file == nullptr) context.abort(error + ", to capture output");
    // Text already buffered by the host must go out first, or it would land in the file and count
    // as the module's.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = NQ_DUP(1), savedErr = NQ_DUP(2);
    NQ_DUP2(fileno(file), 1);
    NQ_DUP2(fileno(file), 2);
    auto restore = [&] {
        // Flushed while both descriptors still point at the file, so buffered output is captured
        // and does not reach the real stdout.
        std::fflush(stdout);
        std::fflush(stderr);
        NQ_DUP2(savedOut, 1);
        NQ_DUP2(savedErr, 2);
        NQ_CLOSE(savedOut);
        NQ_CLOSE(savedErr);
    };
    try {
        ModuleProperties props{};
        // Loading happens inside the redirected stretch, so text printed by the library's
        // initializers is caught as well.
        context.library().getModuleProperties(0, &props);
        Rig rig(context);
        exerciseInstance(rig);
    } catch (const CheckAbort&) {
        // abort unwinds through here; without this the process would keep writing to the temporary
        // file.
        restore();
        std::fclose(file);
        throw;
    }
    restore();
    std::string text;
    // The writes left the shared file offset at the end, so reading has to start over.
    std::rewind(file);
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
    if (!text.empty()) {
        // Keeps the finding on one line; replacing character for character leaves the byte count
        // unchanged.
        std::replace(text.begin(), text.end(), '\n', ' ');
        context.fail("printed " + std::to_string(text.size()) + " bytes: '" + text.substr(0, 60) + "'");
    }
}

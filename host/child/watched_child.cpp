// SPDX-License-Identifier: MIT
#include "watched_child.hpp"

#include "host/library/utf8_path.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>

WatchedChild::WatchedChild(std::vector<std::string> arguments, const std::filesystem::path& basePath)
    : WatchedChild({selfExecutable()}, std::move(arguments), basePath) {}

WatchedChild::WatchedChild(const std::vector<std::string>& command, std::vector<std::string> arguments,
                           const std::filesystem::path& basePath)
    : base(basePath), ringFile(utf8FromPath(basePath) + ".ring", true), started(std::chrono::steady_clock::now()),
      lastProgress(started) {
    const std::string baseName = utf8FromPath(base);
    arguments.insert(arguments.end(), {"--ring", baseName + ".ring"});
    if (ringFile.ring() == nullptr) startError = "cannot map '" + baseName + ".ring'";
    else if (ChildProcess::spawn(command, arguments, baseName + ".out", child, startError)) running = true;
}

bool WatchedChild::poll(std::chrono::milliseconds callLimit, std::chrono::milliseconds wholeLimit, WatchedEnd& end) {
    if (!running && !startError.empty()) {
        end = {WatchedEnd::Kind::NotStarted, 0, startError};
        return true;
    }
    ChildExit exit;
    const auto now = std::chrono::steady_clock::now();
    if (child.poll(exit)) {
        running = false;
        end = {exit.kind == ChildExit::Kind::Crashed ? WatchedEnd::Kind::Crashed : WatchedEnd::Kind::Exited, exit.code, {}};
        if (end.kind == WatchedEnd::Kind::Crashed) end.reason = "crashed with " + crashName(exit.code) + lastCalls();
        return true;
    }
    CallRing& callRing = *ringFile.ring();
    const uint32_t serial = __atomic_load_n(&callRing.callSerial, __ATOMIC_ACQUIRE);
    const bool inCall = __atomic_load_n(&callRing.moduleDepth, __ATOMIC_ACQUIRE) > 0;
    if (serial != lastSerial || !inCall) lastSerial = serial, lastProgress = now;
    std::string reason;
    if (inCall && now - lastProgress > callLimit) {
        reason = "an entry call took longer than " + std::to_string(callLimit.count()) + " ms";
    } else if (wholeLimit.count() > 0 && now - started > wholeLimit) {
        reason = "the run took longer than " + std::to_string(wholeLimit.count()) + " ms";
    }
    if (reason.empty()) return false;
    child.kill();
    while (!child.poll(exit)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    end = {WatchedEnd::Kind::Hung, 0, reason + lastCalls()};
    return true;
}

std::string WatchedChild::lastCalls() const {
    std::string text = "; last calls:";
    for (const RingEntry& entry : ringFile.ring()->last(8)) text += " | " + describeCall(entry);
    return text;
}

std::string WatchedChild::outputTail() const {
    std::ifstream file(pathFromUtf8(utf8FromPath(base) + ".out"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() > 300) text = "..." + text.substr(text.size() - 300);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

double WatchedChild::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

std::string crashName(uint32_t code) {
#if defined(_WIN32)
    char text[64];
    const char* name = code == 0xC0000005u ? " access violation" : code == 0xC00000FDu ? " stack overflow"
                     : code == 0xC0000094u ? " integer divide by zero" : code == 0xC000001Du ? " illegal instruction" : "";
    std::snprintf(text, sizeof text, "exception 0x%08X%s", code, name);
    return text;
#else
    const char* name = strsignal(static_cast<int>(code));
    return "signal " + std::to_string(code) + (name != nullptr ? std::string(" (") + name + ")" : "");
#endif
}

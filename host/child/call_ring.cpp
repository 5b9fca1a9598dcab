// SPDX-License-Identifier: MIT
#include "call_ring.hpp"

#include "abi/codes.hpp"
#include "host/library/utf8_path.hpp"

#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

void CallRing::push(const BoundaryCallRecord& call) {
    const uint32_t slot = __atomic_load_n(&written, __ATOMIC_RELAXED) % kRingCapacity;
    entries[slot] = RingEntry{static_cast<int32_t>(call.call), call.a, call.b, call.c, call.number};
    __atomic_fetch_add(&written, 1u, __ATOMIC_RELEASE);
}

void CallRecorder::enter(const BoundaryCallRecord& call) {
    ring.push(call);
    if (call.call == BoundaryCall::HostRequest || depth++ > 0) return;
    __atomic_fetch_add(&ring.callSerial, 1u, __ATOMIC_RELAXED);
    __atomic_store_n(&ring.moduleDepth, 1, __ATOMIC_RELEASE);
}

void CallRecorder::leave(const BoundaryCallRecord& call) {
    if (call.call == BoundaryCall::HostRequest || --depth > 0) return;
    __atomic_store_n(&ring.moduleDepth, 0, __ATOMIC_RELEASE);
}

std::vector<RingEntry> CallRing::last(uint32_t count) const {
    const uint32_t total = __atomic_load_n(&written, __ATOMIC_ACQUIRE);
    const uint32_t available = total < kRingCapacity ? total : kRingCapacity;
    if (count > available) count = available;
    std::vector<RingEntry> calls;
    for (uint32_t i = total - count; i != total; ++i) calls.push_back(entries[i % kRingCapacity]);
    return calls;
}

SharedRingFile::SharedRingFile(const std::string& path, bool create) {
#if defined(_WIN32)
    HANDLE file = CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                              FILE_SHARE_DELETE, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    fileHandle = file;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(CallRing), nullptr);
    if (mapping == nullptr) return;
    mappingHandle = mapping;
    mapped = static_cast<CallRing*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallRing)));
#else
    const int file = ::open(path.c_str(), create ? O_RDWR | O_CREAT | O_TRUNC : O_RDWR, 0600);
    if (file < 0) return;
    if (create && ftruncate(file, sizeof(CallRing)) != 0) {
        ::close(file);
        return;
    }
    void* memory = mmap(nullptr, sizeof(CallRing), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    ::close(file);
    if (memory == MAP_FAILED) return;
    mapped = static_cast<CallRing*>(memory);
#endif
    if (mapped != nullptr && create) {
        std::memset(mapped, 0, sizeof(CallRing));
        mapped->magic = kRingMagic;
    }
}

SharedRingFile::~SharedRingFile() {
#if defined(_WIN32)
    if (mapped != nullptr) UnmapViewOfFile(mapped);
    if (mappingHandle != nullptr) CloseHandle(mappingHandle);
    if (fileHandle != nullptr) CloseHandle(fileHandle);
#else
    if (mapped != nullptr) munmap(mapped, sizeof(CallRing));
#endif
}

namespace {

const char* dispatchName(int32_t opcode) {
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Open: return "Open";
    case DispatchOpcode::Close: return "Close";
    case DispatchOpcode::SetSampleRate: return "SetSampleRate";
    case DispatchOpcode::SetBlockSize: return "SetBlockSize";
    case DispatchOpcode::GetPinProperties: return "GetPinProperties";
    case DispatchOpcode::HostNotice: return "HostNotice";
    case DispatchOpcode::HostMessage: return "HostMessage";
    case DispatchOpcode::GetProcessFunctionInfo: return "GetProcessFunctionInfo";
    }
    return nullptr;
}

} // namespace

const char* requestName(int32_t opcode) {
    switch (static_cast<HostRequest>(opcode)) {
    case HostRequest::TransmitPinStatus: return "TransmitPinStatus";
    case HostRequest::QueryPin: return "QueryPin";
    case HostRequest::GetSampleClock: return "GetSampleClock";
    case HostRequest::TransmitPinNotice: return "TransmitPinNotice";
    case HostRequest::GetPinBuffer: return "GetPinBuffer";
    case HostRequest::GetPinBufferStartClock: return "GetPinBufferStartClock";
    case HostRequest::Sleep: return "Sleep";
    case HostRequest::GetPinCount: return "GetPinCount";
    case HostRequest::AddEvent: return "AddEvent";
    case HostRequest::ProcessFunctionChanged: return "ProcessFunctionChanged";
    }
    return nullptr;
}

std::string describeCall(const RingEntry& entry) {
    const std::string a = std::to_string(entry.a), b = std::to_string(entry.b), c = std::to_string(entry.c);
    switch (static_cast<BoundaryCall>(entry.call)) {
    case BoundaryCall::GetModuleProperties: return "host->module getModuleProperties(index " + a + ")";
    case BoundaryCall::MakeModule: return "host->module makeModule(index " + a + ", kind " + b + ")";
    case BoundaryCall::Dispatch: {
        const char* name = dispatchName(entry.a);
        if (entry.a == static_cast<int32_t>(DispatchOpcode::SetSampleRate)) {
            char rate[32];
            std::snprintf(rate, sizeof rate, "%g", static_cast<double>(entry.number));
            return std::string("host->module dispatch(SetSampleRate, ") + rate + ")";
        }
        return "host->module dispatch(" + (name != nullptr ? std::string(name) : "opcode " + a) + ", index " + b +
               ", value " + c + ")";
    }
    case BoundaryCall::Process: return "host->module process(offset " + a + ", frames " + b + ")";
    case BoundaryCall::Event: return "host->module event(type " + a + ", param " + b + ", pin " + c + ")";
    case BoundaryCall::HostRequest: {
        const char* name = requestName(entry.a);
        return "module->host " + (name != nullptr ? std::string(name) : "request " + a) + "(index " + b +
               ", value " + c + ")";
    }
    }
    return "unknown call " + std::to_string(entry.call);
}

namespace {

// Appends to a fixed buffer, dropping what does not fit.
class FixedText {
public:
    FixedText(char* buffer, size_t capacity) : text(buffer), size(capacity) { terminate(); }
    FixedText& operator<<(const char* words) {
        while (*words != '\0' && used + 1 < size) text[used++] = *words++;
        return terminate();
    }
    FixedText& operator<<(int64_t number) {
        char digits[24];
        int count = 0;
        uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
        do digits[count++] = static_cast<char>('0' + magnitude % 10); while ((magnitude /= 10) != 0);
        if (number < 0) *this << "-";
        while (count > 0 && used + 1 < size) text[used++] = digits[--count];
        return terminate();
    }

private:
    FixedText& terminate() {
        if (size > 0) text[used < size ? used : size - 1] = '\0';
        return *this;
    }
    char* text;
    size_t size;
    size_t used = 0;
};

} // namespace

void describeCallInto(const RingEntry& entry, char* buffer, size_t size) {
    FixedText text(buffer, size);
    const int64_t a = entry.a, b = entry.b, c = entry.c;
    switch (static_cast<BoundaryCall>(entry.call)) {
    case BoundaryCall::GetModuleProperties: text << "host->module getModuleProperties(index " << a << ")"; return;
    case BoundaryCall::MakeModule: text << "host->module makeModule(index " << a << ", kind " << b << ")"; return;
    case BoundaryCall::Dispatch: {
        const char* name = dispatchName(entry.a);
        if (entry.a == static_cast<int32_t>(DispatchOpcode::SetSampleRate)) {
            text << "host->module dispatch(SetSampleRate, " << static_cast<int64_t>(entry.number) << ")";
            return;
        }
        text << "host->module dispatch(";
        if (name != nullptr) text << name;
        else text << "opcode " << a;
        text << ", index " << b << ", value " << c << ")";
        return;
    }
    case BoundaryCall::Process: text << "host->module process(offset " << a << ", frames " << b << ")"; return;
    case BoundaryCall::Event: text << "host->module event(type " << a << ", param " << b << ", pin " << c << ")"; return;
    case BoundaryCall::HostRequest: {
        const char* name = requestName(entry.a);
        text << "module->host ";
        if (name != nullptr) text << name;
        else text << "request " << a;
        text << "(index " << b << ", value " << c << ")";
        return;
    }
    }
    text << "unknown call " << static_cast<int64_t>(entry.call);
}

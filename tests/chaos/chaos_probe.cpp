// Probe of the chaos run, a console program.
//   chaos_probe stats NAME   one line "process PID handles N gdi N user N workingset BYTES" for
//                            every running process whose image is NAME (any letter case); a
//                            count the system does not give is -1 (handles come from the
//                            system's handle list where GetProcessHandleCount gives none)
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace {

// SystemHandleInformation's entries, as ntdll gives them; the count of another process's
// handles that GetProcessHandleCount does not give under every system.
struct HandleEntry {
    USHORT process;
    USHORT creatorBackTraceIndex;
    UCHAR objectType;
    UCHAR attributes;
    USHORT handle;
    PVOID object;
    ULONG grantedAccess;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};

using QuerySystem = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Handles of each process id, or an empty table when the system does not list them.
std::vector<long long> HandlesByProcess() {
    std::vector<long long> counts;
    auto query = reinterpret_cast<QuerySystem>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return counts;
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
            for (ULONG i = 0; i < table->count; ++i) {
                const USHORT pid = table->entries[i].process;
                if (counts.size() <= pid) counts.resize(pid + 1, 0);
                ++counts[pid];
            }
            return counts;
        }
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    return counts;
}

int Stats(const char* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "chaos_probe: no process snapshot (error %lu)\n", GetLastError());
        return 1;
    }
    const std::vector<long long> listed = HandlesByProcess();
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (_stricmp(entry.szExeFile, name) != 0) continue;
        long long handles = -1, gdi = -1, user = -1, workingSet = -1;
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
        if (process) {
            DWORD count = 0;
            if (GetProcessHandleCount(process, &count) && count > 0) handles = count;
            // Zero is what a system without the count gives, as well as an honest zero.
            gdi = GetGuiResources(process, GR_GDIOBJECTS);
            user = GetGuiResources(process, GR_USEROBJECTS);
            PROCESS_MEMORY_COUNTERS memory{};
            if (GetProcessMemoryInfo(process, &memory, sizeof memory)) workingSet = memory.WorkingSetSize;
            CloseHandle(process);
        }
        if (handles < 0 && entry.th32ProcessID < listed.size() && listed[entry.th32ProcessID] > 0) {
            handles = listed[entry.th32ProcessID];
        }
        std::printf("process %lu handles %lld gdi %lld user %lld workingset %lld\n", entry.th32ProcessID, handles,
                    gdi, user, workingSet);
    }
    CloseHandle(snapshot);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "stats") return Stats(argv[2]);
    std::fprintf(stderr, "usage: chaos_probe stats NAME\n");
    return 2;
}

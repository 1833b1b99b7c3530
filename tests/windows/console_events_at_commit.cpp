// Windows build only, run under Wine on a pseudo-terminal (Wine's console): a Ctrl+C sent with
// GenerateConsoleCtrlEvent before, and after, a picture's rename. Each case runs in a child of its
// own (the run's end is the process's), started by this program with no argument, which ignores
// the key itself and checks each child's status. Exits with the number of cases that failed.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "common/run_end.h"

namespace {

constexpr int COMMIT_CALLED_ANYWAY = 98;
constexpr int NEVER_RECORDED = 99;

bool renamed = false;
bool rename_picture(void*) {
    renamed = true;
    return true;
}

// Ctrl+C to every process on the console; the handler runs on a thread of the system's.
bool press_ctrl_c() {
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return false;
    for (int waited = 0; waited < 5000 && run_end_signal() == 0; waited += 10) Sleep(10);
    return run_end_signal() != 0;
}

int run_case(const char* name) {
    SetConsoleCtrlHandler(nullptr, FALSE);  // the parent's ignoring is inherited
    run_end_start();
    if (std::strcmp(name, "before") == 0) {
        if (!press_ctrl_c()) return NEVER_RECORDED;
        if (run_end_commit(rename_picture, nullptr, true) || renamed) return COMMIT_CALLED_ANYWAY;
        return run_end_finish(0);
    }
    const bool last = std::strcmp(name, "after_the_last") == 0;
    if (!run_end_commit(rename_picture, nullptr, last)) return 97;
    if (!press_ctrl_c()) return NEVER_RECORDED;
    return run_end_finish(0);
}

// The child's exit code, or -1 when it could not be run.
long run_child(const char* self, const char* name) {
    char command[MAX_PATH + 64];
    std::snprintf(command, sizeof command, "\"%s\" %s", self, name);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        return -1;
    }
    WaitForSingleObject(child.hProcess, 30000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<long>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return run_case(argv[1]);
    // What a shell shows for each: Ctrl+C's 130 unless the last picture was already saved.
    const struct {
        const char* name;
        long status;
    } cases[] = {{"before", 130}, {"after_the_last", 0}, {"after_an_earlier", 130}};
    SetConsoleCtrlHandler(nullptr, TRUE);
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    int failed = 0;
    for (const auto& c : cases) {
        const long status = run_child(self, c.name);
        const bool right = status == c.status;
        std::printf("%s %s: status %ld, expected %ld\n", right ? "ok" : "FAILED", c.name, status,
                    c.status);
        if (!right) ++failed;
    }
    std::fflush(stdout);
    return failed;
}

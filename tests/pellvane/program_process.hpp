#pragma once
// Runs the built program as a process in a fresh folder, with a chosen environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pellvane::testing {

namespace fs = std::filesystem;

inline fs::path fresh_folder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("pellvane_main_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// What a shell command prints on standard output (empty when it cannot be run).
inline std::string command_output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            text += buffer;
        pclose(pipe);
    }
    return text;
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

class Program {
public:
    // `program`: another copy of the program (a link elsewhere), else the built one.
    Program(const fs::path& folder, std::vector<std::string> env,
            const std::string& program = PELLVANE_PROGRAM)
        : folder_(folder) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; e++) {
            std::string var = *e;
            bool replaced = false;
            for (const std::string& mine : env) {
                const std::string name = mine.substr(0, mine.find('='));
                if (var.rfind(name + "=", 0) == 0) replaced = true;
            }
            if (!replaced) vars.push_back(var);
        }
        for (const std::string& mine : env) {
            if (mine.back() != '=') vars.push_back(mine); // "NAME=" alone removes NAME
        }
        std::vector<char*> envp;
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string run_dir = (folder / "run").string();
        fs::create_directories(run_dir);
#ifdef PELLVANE_ASSETS_DIR
        // The program reads its fonts and images from "assets" in the folder it runs in, as
        // it does when started from build/run.
        std::error_code ignored;
        fs::create_directory_symlink(PELLVANE_ASSETS_DIR, fs::path(run_dir) / "assets", ignored);
#endif
        // Start inside the run folder (no portable.txt there).
        posix_spawn_file_actions_addchdir_np(&actions, run_dir.c_str());
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const {
        return pid_ > 0;
    }
    pid_t pid() const {
        return pid_;
    }

    // Waits for the program to end; past `limit` it is killed (the run then shows a
    // signal status) so that a program that does not end cannot hang the test.
    ProgramRun wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        ProgramRun run;
        int status = 0;
        const auto give_up = std::chrono::steady_clock::now() + limit;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > give_up) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream out(folder_ / "out.txt"), err(folder_ / "err.txt");
        run.out.assign(std::istreambuf_iterator<char>(out), {});
        run.err.assign(std::istreambuf_iterator<char>(err), {});
        return run;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

} // namespace pellvane::testing

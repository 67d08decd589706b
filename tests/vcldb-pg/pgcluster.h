// A PostgreSQL cluster of one test's own, for tests that stop and start the
// server (the shared server of the suite must keep running for the others).
//
// scripts/pg-cluster does the work, as it does for scripts/pg-test-server:
// it finds the server binaries (PG_BINDIR, else the newest
// /usr/lib/postgresql/*/bin, else the PATH), makes the cluster in a new
// temporary folder that only its user can reach (as root, the `postgres`
// system user), and the server listens on a Unix socket in that folder only
// and lets its superuser `vesker` in without a password.
//
// The script runs with an argument vector (no shell) and without the libpq
// environment (PG*, PG_BINDIR apart), so that the settings of the shared
// server never leak into this one. The destructor stops the server and
// removes the folder, whatever happened; it never throws.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pgtest {

class TPrivateCluster {
public:
    // The folder of the server binaries; empty when there are none.
    static std::string FindBinDir() {
        std::string out;
        if (Script({"bindir"}, out) != 0) return {};
        return LastLine(out);
    }

    // Makes the folder and the cluster in it (not started). Raises
    // std::runtime_error with what the script wrote when a step fails.
    explicit TPrivateCluster(std::string binDir) : FBinDir(std::move(binDir)) {
        FDir = LastLine(Must({"create", "vesker-pgstop", "max_connections=20", "shared_buffers=16MB"}, "create"));
    }

    ~TPrivateCluster() {
        std::string out;
        if (!FDir.empty()) Script({"remove", FDir}, out);
    }

    TPrivateCluster(const TPrivateCluster&) = delete;
    TPrivateCluster& operator=(const TPrivateCluster&) = delete;

    // Starts the server and waits until it takes connections.
    void Start() {
        Must({"start", FDir}, "start");
        FRunning = true;
    }
    // Stops the server ("smart", "fast" or "immediate") and waits until it
    // has gone.
    void Stop(const std::string& mode) {
        Must({"stop", FDir, mode}, "stop");
        FRunning = false;
    }
    bool Running() const { return FRunning; }

    // Where libpq finds the server: the socket folder and port.
    const std::string& SocketDir() const { return FDir; }
    int Port() const { return 5432; }
    const char* User() const { return "vesker"; }

private:
    // Runs scripts/pg-cluster with the arguments (the binaries found, in
    // PG_BINDIR); `out` receives what it wrote. Returns its exit status (-1
    // when it could not run).
    int RunScript(const std::vector<std::string>& arguments, std::string& out) const {
        return Script(arguments, out, FBinDir);
    }
    static int Script(const std::vector<std::string>& arguments, std::string& out, const std::string& binDir = {}) {
        std::vector<std::string> argv{VESKER_PG_CLUSTER};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "PG", 2) != 0 || std::strncmp(*e, "PG_BINDIR=", 10) == 0) envText.push_back(*e);
        if (!binDir.empty()) {
            std::erase_if(envText, [](const std::string& e) { return e.rfind("PG_BINDIR=", 0) == 0; });
            envText.push_back("PG_BINDIR=" + binDir);
        }
        std::vector<char*> env;
        for (const std::string& e : envText) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        // Close-on-exec, so that only the script's output (and no server it
        // starts) holds the pipe.
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            return -1;
        }
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc == 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
                if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
                else if (errno != EINTR) break;
            }
        }
        ::close(pipeFds[0]);
        if (rc != 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs a step; a failure raises with what the script wrote.
    std::string Must(const std::vector<std::string>& arguments, const std::string& step) const {
        std::string out;
        const int rc = RunScript(arguments, out);
        if (rc != 0)
            throw std::runtime_error("pg-cluster " + step + " failed (exit status " + std::to_string(rc) + ")" +
                                     (FDir.empty() ? std::string() : " in " + FDir) + ":\n" + out);
        return out;
    }

    static std::string LastLine(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto at = text.rfind('\n');
        return at == std::string::npos ? text : text.substr(at + 1);
    }

    std::string FBinDir;
    std::string FDir;  // the cluster's folder: data/, the socket, the logs
    bool FRunning = false;
};

}  // namespace pgtest

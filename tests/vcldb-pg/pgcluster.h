// A PostgreSQL cluster of one test's own, for tests that stop and start the
// server (the shared server of the suite must keep running for the others).
//
// The server binaries are found as the suite's runner finds them: PG_BINDIR,
// else the newest /usr/lib/postgresql/*/bin with initdb and pg_ctl, else the
// folder of an initdb on the PATH. As root they run as the `postgres` system
// user (initdb refuses root). The cluster lives in a new temporary folder
// that only its user can reach; the server listens on a Unix socket in that
// folder only, and lets its superuser `vesker` in without a password.
//
// Commands run with an argument vector (no shell) and without the libpq
// environment (PG*), so that the settings of the shared server never leak
// into this one. The destructor stops the server and removes the folder,
// whatever happened; it never throws.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pgtest {

class TPrivateCluster {
public:
    // The folder of the server binaries; empty when there are none.
    static std::string FindBinDir() {
        namespace fs = std::filesystem;
        auto usable = [](const fs::path& d) {
            return ::access((d / "initdb").c_str(), X_OK) == 0 && ::access((d / "pg_ctl").c_str(), X_OK) == 0;
        };
        if (const char* v = std::getenv("PG_BINDIR"); v && *v) return usable(v) ? std::string(v) : std::string();
        std::error_code ec;
        fs::path best;
        std::pair<long, long> bestVersion{-1, -1};  // "15", "9.6"
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string name = e.path().filename().string();
            char* end = nullptr;
            std::pair<long, long> version{std::strtol(name.c_str(), &end, 10), 0};
            if (end == name.c_str()) continue;
            if (*end == '.') version.second = std::strtol(end + 1, &end, 10);
            if (*end != '\0' || !usable(e.path() / "bin")) continue;
            if (version > bestVersion) {
                bestVersion = version;
                best = e.path() / "bin";
            }
        }
        if (!best.empty()) return best.string();
        if (const char* path = std::getenv("PATH")) {
            std::stringstream dirs(path);
            for (std::string d; std::getline(dirs, d, ':');)
                if (!d.empty() && usable(d)) return d;
        }
        return {};
    }

    // Makes the folder and the cluster in it (not started). Raises
    // std::runtime_error with the command's output when a step fails.
    explicit TPrivateCluster(std::string binDir) : FBinDir(std::move(binDir)) {
        if (::geteuid() == 0) {
            for (const char* p : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser", "/bin/runuser"})
                if (::access(p, X_OK) == 0) {
                    FRunAs = {p, "-u", "postgres", "--"};
                    break;
                }
            if (FRunAs.empty()) throw std::runtime_error("running as root needs runuser to run the server as postgres");
            if (!::getpwnam("postgres"))
                throw std::runtime_error("running as root needs the 'postgres' system user to run the server");
        }
        std::string base = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
        // The server's user must reach the folder through its parents.
        if (!FRunAs.empty() && Run(As({"test", "-x", base}), "/dev/null", "/") != 0) base = "/tmp";
        std::string pattern = base + "/vesker-pgstop.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a folder in " + base + ": " + std::strerror(errno));
        FDir = pattern;
        if (!FRunAs.empty()) {
            const passwd* pw = ::getpwnam("postgres");
            if (::chown(FDir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                const std::string err = std::strerror(errno);
                Remove();
                throw std::runtime_error("cannot hand " + FDir + " to postgres: " + err);
            }
        }
        ::chmod(FDir.c_str(), 0700);
        try {
            Must(As({Bin("initdb"), "-D", Data(), "-U", User(), "--auth=trust", "-E", "UTF8", "--locale=C",
                     "--no-sync", "--no-instructions"}),
                 "initdb");
            std::ofstream(Data() + "/pg_hba.conf", std::ios::trunc) << "local all all trust\n";
            std::string dir;
            for (char c : FDir) dir += c == '\'' ? std::string("''") : std::string(1, c);
            std::ofstream(Data() + "/postgresql.conf", std::ios::app)
                << "listen_addresses = ''\n"
                << "unix_socket_directories = '" << dir << "'\n"
                << "unix_socket_permissions = 0700\n"
                << "port = " << Port() << "\n"
                << "max_connections = 20\n"
                << "shared_buffers = 16MB\n"
                << "fsync = off\n";
        } catch (...) {
            Remove();
            throw;
        }
    }

    ~TPrivateCluster() {
        if (FRunning) {
            if (Run(As({Bin("pg_ctl"), "-D", Data(), "-m", "immediate", "-w", "-t", "30", "stop"}), LogFile("pg_ctl"),
                    FDir) != 0)
                KillPostmaster();
        }
        Remove();
    }

    TPrivateCluster(const TPrivateCluster&) = delete;
    TPrivateCluster& operator=(const TPrivateCluster&) = delete;

    // Starts the server and waits until it takes connections.
    void Start() {
        Must(As({Bin("pg_ctl"), "-D", Data(), "-l", FDir + "/server.log", "-w", "-t", "60", "start"}), "pg_ctl start");
        FRunning = true;
    }
    // Stops the server ("smart", "fast" or "immediate") and waits until it
    // has gone.
    void Stop(const std::string& mode) {
        Must(As({Bin("pg_ctl"), "-D", Data(), "-m", mode, "-w", "-t", "60", "stop"}), "pg_ctl stop");
        FRunning = false;
    }
    bool Running() const { return FRunning; }

    // Where libpq finds the server: the socket folder and port.
    const std::string& SocketDir() const { return FDir; }
    int Port() const { return 5432; }
    const char* User() const { return "vesker"; }

private:
    std::vector<std::string> As(std::vector<std::string> command) const {
        std::vector<std::string> argv = FRunAs;
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    std::string Bin(const char* name) const { return FBinDir + "/" + name; }
    std::string Data() const { return FDir + "/data"; }
    std::string LogFile(const std::string& step) const {
        std::string name = step;
        for (char& c : name)
            if (c == ' ') c = '-';
        return FDir + "/" + name + ".log";
    }

    // Runs argv[0] with the arguments, its output appended to `log`, in
    // folder `cwd`; returns its exit status (-1 when it could not run).
    static int Run(const std::vector<std::string>& argv, const std::string& log, const std::string& cwd) noexcept {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> env;
        for (char** e = environ; e && *e; ++e)
            if (std::strncmp(*e, "PG", 2) != 0) env.push_back(*e);
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) return -1;
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs a step; a failure raises with what the step and the server wrote.
    void Must(const std::vector<std::string>& argv, const std::string& step) const {
        const std::string log = LogFile(step);
        const int rc = Run(argv, log, FDir);
        if (rc == 0) return;
        std::string text = step + " failed (exit status " + std::to_string(rc) + ") in " + FDir + ":\n" + Read(log);
        if (step.rfind("pg_ctl", 0) == 0) text += "server log:\n" + Read(FDir + "/server.log");
        throw std::runtime_error(text);
    }

    static std::string Read(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The last resort when pg_ctl cannot stop the server: the postmaster's
    // own immediate shutdown, by the process id it recorded.
    void KillPostmaster() const noexcept {
        std::ifstream in(Data() + "/postmaster.pid");
        long pid = 0;
        if (!(in >> pid) || pid <= 1) return;
        ::kill(static_cast<pid_t>(pid), SIGQUIT);
        for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i) ::usleep(50000);
    }

    void Remove() const noexcept {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }

    std::string FBinDir;
    std::vector<std::string> FRunAs;  // runuser -u postgres -- (as root)
    std::string FDir;                 // the cluster's folder: data/, the socket, the logs
    bool FRunning = false;
};

} // namespace pgtest

/*
 * Answers questions about paths with stat and access, and starts other programs through
 * posix_spawn. The PATH search builds one candidate per folder and takes the first that passes the
 * same test as a path given directly. Running a program blocks until the child ends, and one
 * record tells a failed start, a signal and an exit status apart.
 */
#include "common/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fileio.h"

extern char** environ;

bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isProgram(const std::string& path) {
    // A folder that may be searched passes X_OK too, so the regular-file test is needed as well.
    return isFile(path) && access(path.c_str(), X_OK) == 0;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return isProgram(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    // The <= lets an empty last folder count: for "/bin:" the second round starts at 5, the text's
    // size, and tries the current folder.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (isProgram(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

bool readFile(const std::string& path, std::string* text) {
    return readWholeFile(path.c_str(), text);
}

ProgramRun runProgram(const std::vector<std::string>& args, const ProgramStreams& streams) {
    ProgramRun run;
    posix_spawn_file_actions_t actions;
    if (int failed = posix_spawn_file_actions_init(&actions); failed != 0) {
        run.why = std::strerror(failed);
        return run;
    }
    if (!streams.in.empty())
        posix_spawn_file_actions_addopen(&actions, 0, streams.in.c_str(), O_RDONLY, 0);
    if (!streams.out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, streams.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child carries out the actions in order, so descriptor 1 already has its new target when
    // 2 becomes a copy of it.
    if (streams.errToOut)
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    else if (!streams.err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, streams.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        run.why = std::strerror(failed);
        return run;
    }
    run.started = true;
    int status = 0;
    // A signal handled in this process can interrupt the wait while the child still runs, so EINTR
    // means wait again.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        ;
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        run.why = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    } else {
        run.status = WEXITSTATUS(status);
    }
    return run;
}

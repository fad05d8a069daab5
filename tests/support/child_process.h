#pragma once

// A program run by a GoogleTest test as a child process with pipes on its stdin and
// stdout (and stderr when asked): lines read with a deadline, control lines written,
// stopped by signal. POSIX only. The simulator's own tests and the MODBUS peers' tests
// (the simulator, pymodbus, mbpoll) drive their children through it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class ChildProcess
{
public:
    using Clock = std::chrono::steady_clock;

    // argv[0] is looked up in PATH unless it is a path. With `withStderr`, the child's
    // stderr is taken too (finish() returns it); otherwise it stays the test's.
    explicit ChildProcess(std::vector<std::string> argv, bool withStderr = false)
    {
        int in[2];
        int out[2];
        int err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            if (withStderr) {
                dup2(err[1], STDERR_FILENO);
            }
            std::vector<char*> raw;
            for (std::string& a : argv) {
                raw.push_back(a.data());
            }
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        if (withStderr) {
            m_stderr = err[0];
        } else {
            close(err[0]);
        }
    }

    ~ChildProcess()
    {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_stdin, m_stdout, m_stderr}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next stdout line, without its newline; nothing when none came in time.
    std::optional<std::string> readLine(Clock::duration timeout = std::chrono::seconds(2))
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = m_pending.find('\n'); end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd entry{m_stdout, POLLIN, 0};
            if (left.count() <= 0 || poll(&entry, 1, int(left.count())) <= 0) {
                return std::nullopt;
            }
            std::array<char, 4096> buffer{};
            const ssize_t count = read(m_stdout, buffer.data(), buffer.size());
            if (count <= 0) {
                return std::nullopt;
            }
            m_pending.append(buffer.data(), std::size_t(count));
        }
    }

    // The rest of a line starting with `prefix`, skipping other lines.
    std::string lineAfter(const std::string& prefix)
    {
        while (const auto line = readLine(std::chrono::seconds(5))) {
            if (line->starts_with(prefix)) {
                return line->substr(prefix.size());
            }
        }
        ADD_FAILURE() << "no line starting with '" << prefix << "'";
        return {};
    }

    void sendControl(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(write(m_stdin, text.data(), text.size()), ssize_t(text.size()));
    }

    // Sends a control line and returns the reply line.
    std::string control(const std::string& line)
    {
        sendControl(line);
        return readLine(std::chrono::seconds(5)).value_or("<no reply>");
    }

    void closeStdin()
    {
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
    }

    void signal(int number) { kill(m_pid, number); }

    bool running()
    {
        if (m_status) {
            return false;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return false;
        }
        return true;
    }

    // Sends the signal and returns the exit code, or -1 when it did not exit in time
    // (or was ended by a signal).
    int stopWith(int signal, Clock::duration timeout = std::chrono::seconds(2))
    {
        kill(m_pid, signal);
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

    // Everything on stdout (and stderr when taken) until the end, and the exit status
    // (128 + the signal when a signal ended it).
    int finish(std::string& out, std::string& err,
               Clock::duration timeout = std::chrono::seconds(60))
    {
        const auto deadline = Clock::now() + timeout;
        out = m_pending;
        bool outOpen = true;
        bool errOpen = m_stderr >= 0;
        while ((outOpen || errOpen) && Clock::now() < deadline) {
            std::vector<pollfd> fds{{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
            if (poll(fds.data(), fds.size(), 100) <= 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            for (int i = 0; i < 2; ++i) {
                bool& open = i == 0 ? outOpen : errOpen;
                if (open && fds[i].revents != 0) {
                    const ssize_t count = read(fds[i].fd, buffer.data(), buffer.size());
                    if (count <= 0) {
                        open = false;
                    } else {
                        (i == 0 ? out : err).append(buffer.data(), std::size_t(count));
                    }
                }
            }
        }
        int status = 0;
        if (outOpen || errOpen) {
            kill(m_pid, SIGKILL);
            ADD_FAILURE() << "did not finish in time";
        }
        waitpid(m_pid, &status, 0);
        m_status = status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_pending;
    std::optional<int> m_status; // the wait status, once it ended
};

} // namespace qv::test

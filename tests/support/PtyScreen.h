#pragma once

// A real curses screen on a pseudo-terminal, for tests that draw and read back what was
// drawn with curses' own read functions. The pseudo-terminal's slave side also becomes
// standard input for the screen's lifetime, so code that reads the keyboard from fd 0
// reads what the test types.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "CursesSetupTeardown.h"

namespace yvtest {

struct Cell {
    wchar_t ch = 0;
    attr_t attrs = 0;
    short pair = 0;
};

class PtyScreen {
public:
    PtyScreen(int cols, int lines, const char* term = "xterm-256color") {
        // The size must come from the terminal, never from the environment.
        ::unsetenv("LINES");
        ::unsetenv("COLUMNS");
        ::setenv("LC_ALL", "C.UTF-8", 1);
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(lines);
        ws.ws_col = static_cast<unsigned short>(cols);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
        saved_stdin_ = ::dup(0);
        ::dup2(slave_, 0);
        out_ = ::fdopen(::dup(slave_), "w");
        in_ = ::fdopen(::dup(slave_), "r");
        drain_ = std::thread([this] { drain(); });
        cst_.emplace(out_, in_, term);
    }

    ~PtyScreen() {
        cst_.reset();
        stop_drain();
        std::fclose(out_);
        std::fclose(in_);
        ::dup2(saved_stdin_, 0);
        ::close(saved_stdin_);
        ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }

    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    // Keys as the terminal would send them.
    void type(std::string_view bytes) {
        std::string_view left = bytes;
        while (!left.empty()) {
            ssize_t n = ::write(master_, left.data(), left.size());
            if (n <= 0) throw std::runtime_error("typing into the pseudo-terminal failed");
            left.remove_prefix(static_cast<size_t>(n));
        }
    }

    // The key sequence this terminal type sends for a terminfo key name ("kcuu1", "kUP5").
    static std::string key(const char* capname) {
        const char* seq = tigetstr(capname);
        if (seq == nullptr || seq == reinterpret_cast<const char*>(-1)) throw std::runtime_error("no such key");
        return seq;
    }

    void resize(int cols, int lines) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(lines);
        ws.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(master_, TIOCSWINSZ, &ws);
    }

    // Closes the terminal's other side: standard input sees a hang-up.
    void hangup() {
        stop_drain();
        ::close(master_);
        master_ = -1;
    }

    int slave() const { return slave_; }

    static Cell cell(WINDOW* win, int y, int x) {
        Cell result;
        cchar_t cc;
        if (mvwin_wch(win, y, x, &cc) != OK) return result;
        wchar_t chars[CCHARW_MAX + 1] = {};
        getcchar(&cc, chars, &result.attrs, &result.pair, nullptr);
        result.ch = chars[0];
        return result;
    }

    static std::wstring text(WINDOW* win, int y, int x, int n) {
        std::wstring s;
        for (int i = 0; i < n; ++i) s.push_back(cell(win, y, x + i).ch);
        return s;
    }

    // What the terminal shows, as curses last sent it.
    static Cell screen_cell(int y, int x) { return cell(curscr, y, x); }
    static std::wstring screen_text(int y, int x, int n) { return text(curscr, y, x, n); }

private:
    void drain() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                if (::read(master_, buffer, sizeof buffer) <= 0) return;
            }
        }
    }

    void stop_drain() {
        if (!drain_.joinable()) return;
        stop_ = true;
        drain_.join();
    }

    int master_ = -1;
    int slave_ = -1;
    int saved_stdin_ = -1;
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread drain_;
    std::optional<yv::CursesSetupTeardown> cst_;
};

}  // namespace yvtest

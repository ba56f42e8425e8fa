// Program end, the message box, files and random numbers.
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/sim/log_text.h"

namespace vantrel::sim {

using detail::Number;

namespace {

namespace fs = std::filesystem;

// Both helpers use the generic category, so a condition found by a check here reads the same as
// one reported through errno.
std::string ErrorText(std::errc code) { return std::make_error_code(code).message(); }

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

// --- Program end and message box --------------------------------------------------

void SimDesktop::endProgram() {
    // A second call keeps the first end time and log entry but still throws, so the function does
    // not return to its caller. Setting ended_ first is what stops runUntil() after runHandler()
    // has caught the exception.
    if (!ended_) {
        ended_ = true;
        endedAt_ = now_;
        record("end");
    }
    throw ProgramEnded{};
}

void SimDesktop::messageBox(const std::string& text) {
    boxes_.push_back({now_, text});
    record("box " + text);
    // Must be set during the hold: operator clicks are world events applied inside it, and this
    // flag makes them drop.
    boxOpen_ = true;
    holdThread(boxDelay_);
    boxOpen_ = false;
    record("box closed");
    // Ticks and clicks that came due by the time the box closes are discarded rather than
    // delivered in a burst.
    dropWaitingHandlers();
}

// Like messageBox(), but closeNow can close the box early, which gives true. With everyMs 100 and
// a box delay of 250, opened at 0, it is asked at 100 and 200 and the box is dismissed at 250.
// With everyMs 0 it is asked only if a serial opening ends meanwhile.
bool SimDesktop::messageBoxUntil(const std::string& text, std::uint32_t everyMs,
                                 const std::function<bool()>& closeNow) {
    boxes_.push_back({now_, text});
    record("box " + text);
    boxOpen_ = true;
    const std::int64_t dismissAt = now_ + boxDelay_;
    bool closedByItself = false;
    std::int64_t ask = everyMs > 0 ? now_ + everyMs : dismissAt;
    while (!closedByItself) {
        // The next ask, or the end of a serial opening before it (asks if it opened the port).
        std::int64_t next = std::min(ask, dismissAt);
        if (serial_.opening() && serial_.openingEndsAt() < next) next = serial_.openingEndsAt();
        // Cleared before each hold, so that if it is set afterwards the opening ended during this
        // very step.
        openingEndedInBox_ = false;
        holdThread(next - now_);
        // A regular ask that falls on the dismissal time is not made, so the dismissal wins. The
        // end of an opening is asked about even then; if the answer is no, the next round holds
        // for 0 ms and leaves the loop.
        const bool asked = openingEndedInBox_ || (everyMs > 0 && now_ >= ask && now_ < dismissAt);
        if (now_ >= ask) ask += everyMs > 0 ? everyMs : 0;
        if (asked) {
            closedByItself = closeNow();
        } else if (now_ >= dismissAt) {
            break;
        }
    }
    boxOpen_ = false;
    record(closedByItself ? "box closed by itself" : "box closed");
    dropWaitingHandlers();
    return closedByItself;
}

// --- Files -------------------------------------------------------------------------------

std::filesystem::path SimDesktop::pathOf(const std::string& name) const { return workDir_ / name; }

// Failure is told through reason, and contents is left alone if the file is missing, is a
// directory or cannot be opened.
platform::Result SimDesktop::readFile(const std::string& name, std::string& contents) {
    const fs::path path = pathOf(name);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    platform::Result result;
    if (!fs::exists(status)) {
        // A path whose status cannot be read also counts as not existing here; the system's own
        // message is then kept instead of "no such file".
        result.reason = ec && ec != std::errc::no_such_file_or_directory
                            ? ec.message()
                            : ErrorText(std::errc::no_such_file_or_directory);
    } else if (fs::is_directory(status)) {
        // Tested apart because on some systems a directory opens for reading without an error.
        result.reason = ErrorText(std::errc::is_a_directory);
    } else {
        // Cleared so that a non-zero value after the open comes from this attempt; the stream
        // itself does not say why it failed.
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            result.reason = errno != 0 ? ErrnoText(errno) : ErrorText(std::errc::io_error);
        } else {
            contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (in.bad()) {
                result.reason = ErrorText(std::errc::io_error);
            } else {
                result.ok = true;
            }
        }
    }
    record("read file " + name + (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

// Opening with "wb" empties an existing file at once, so a write that fails later has already lost
// the old contents. Writing under another name and then calling replaceFile() keeps the old file
// until the new one is complete.
platform::Result SimDesktop::writeFile(const std::string& name, std::string_view contents) {
    const fs::path path = pathOf(name);
    platform::Result result;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        result.reason = ErrorText(std::errc::is_a_directory);
    } else if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        const std::size_t written = std::fwrite(contents.data(), 1, contents.size(), f);
        // Saved before fclose(), which may change errno.
        const int writeError = written == contents.size() ? 0 : (errno != 0 ? errno : EIO);
        // Buffered bytes may reach the disk only here, so a full disk can show up as a failed
        // close after a complete fwrite().
        const int closed = std::fclose(f);
        if (writeError != 0) {
            result.reason = ErrnoText(writeError);
        } else if (closed != 0) {
            result.reason = ErrnoText(errno != 0 ? errno : EIO);
        } else {
            result.ok = true;
        }
    } else {
        result.reason = ErrnoText(errno != 0 ? errno : EIO);
    }
    record("write file " + name + (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

platform::Result SimDesktop::replaceFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // An existing file under the new name is replaced by the rename.
    fs::rename(pathOf(from), pathOf(to), ec);
    platform::Result result;
    if (ec) {
        result.reason = ec.message();
    } else {
        result.ok = true;
    }
    record("replace file " + from + " -> " + to +
           (result.ok ? std::string() : " failed: " + result.reason));
    return result;
}

void SimDesktop::removeFile(const std::string& name) {
    std::error_code ec;
    // The error code overload keeps a failure from throwing, and a missing file is no error. The
    // log entry records the request, not its success.
    fs::remove(pathOf(name), ec);
    record("remove file " + name);
}

// --- Random ------------------------------------------------------------------------------

void SimDesktop::randomize() {
    // Just counted; the generator behind rnd() is not reseeded, so its sequence stays the same.
    ++randomizeCalls_;
    record("randomize");
}

// Queued values are handed out first, in order and as they are. Once the queue is empty the
// generator supplies them: a raw 2147483648 becomes 8388608 after the shift and so 0.5.
float SimDesktop::rnd() {
    float value;
    if (!randomQueue_.empty()) {
        value = randomQueue_.front();
        randomQueue_.pop_front();
    } else {
        // 24 random bits: exactly representable, always below 1.
        value = static_cast<float>(random_() >> 8) * (1.0f / 16777216.0f);
    }
    record("rnd " + Number(value));
    return value;
}

}  // namespace vantrel::sim

/*
 * Downloads one https address with libcurl, either into memory or into an open file, under a size
 * cap and, when asked, a deadline and a minimum average rate, and turns any failure into a
 * sentence for the page. `transfer` sets up a fresh easy handle for each call and gives `on_data`
 * a Sink whose write function comes from `fetch_to_memory` or `fetch_to_file`. It gives
 * `on_progress` a Pace. After `curl_easy_perform` returns, `failure_text` reads the flags that
 * both callbacks left behind, because libcurl reports their refusals only as generic error codes.
 */
#include "shell/updater_fetch.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "app/app.hpp"

namespace corvane::update {

namespace {

// Filled in by the fetch functions and read by `on_data`. `received` never passes `limit`, and
// each flag records which check stopped the writing.
struct Sink {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    bool over_limit = false;
    int write_errno = 0;
    std::function<bool(const char*, std::size_t)> write;  // false: errno holds why
};

// The download's deadline and minimum average rate, watched from libcurl's progress callback, which also
// runs while no data comes.
struct Pace {
    const FetchRequest* request = nullptr;
    // Set when `transfer` builds the Pace, just before the transfer starts, so the deadline and
    // the average rate also count the time spent connecting.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool past_deadline = false;
    bool too_slow = false;
    std::uint64_t received_when_stopped = 0;
    long seconds_when_stopped = 0;
};

// The deadline is tested first, so a transfer that is both late and slow is reported as late.
// Example with a rate of 4096 and a grace of 30: at 40 s with 100000 bytes, 4096 × 40 = 163840 >
// 100000, so the transfer is stopped as too slow. Returning 0 lets it go on.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* pace = static_cast<Pace*>(user);
    const FetchRequest& request = *pace->request;
    auto elapsed = std::chrono::steady_clock::now() - pace->start;
    double seconds = std::chrono::duration<double>(elapsed).count();
    auto bytes = static_cast<std::uint64_t>(received < 0 ? 0 : received);
    if (request.deadline_seconds > 0 && seconds >= static_cast<double>(request.deadline_seconds)) {
        pace->past_deadline = true;
    } else if (request.min_average_rate > 0 && seconds >= static_cast<double>(request.rate_grace_seconds) &&
               static_cast<double>(bytes) < static_cast<double>(request.min_average_rate) * seconds) {
        pace->too_slow = true;
    } else {
        return 0;
    }
    // Kept so that `failure_text` can quote the figures from the moment the transfer was stopped.
    pace->received_when_stopped = bytes;
    pace->seconds_when_stopped = static_cast<long>(seconds);
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

// Testing `n` against `limit - received` cannot overflow, and `received` is never above `limit`.
// Example: limit 1048576, received 1048000, n 1000 leaves 576, so the data is refused. Returning
// less than `n` makes libcurl end with a write error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (n > sink->limit - sink->received) {
        sink->over_limit = true;
        return 0;
    }
    if (!sink->write(data, n)) {
        // errno is read at once, before anything else can change it.
        sink->write_errno = errno;
        return 0;
    }
    sink->received += n;
    return n;
}

// A function-local static is initialised once, even across threads. A failed initialisation is
// remembered and never tried again.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The handle may be null; `transfer` checks for that before using it.
struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

std::string with_detail(std::string text, const char* detail) {
    if (detail && *detail) {
        text += ": ";
        text += detail;
    }
    return text;
}

// The Sink and Pace flags are checked before `code`, because their refusals arrive as write or
// abort codes that the switch would only describe generically.
std::string failure_text(const FetchRequest& request, CURLcode code, const char* detail, const Sink& sink,
                         const Pace& pace) {
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED)
        return capitalized(request.subject) + " is larger than " + describe_size(request.limit) + ".";
    if (pace.past_deadline)
        return capitalized(request.subject) + " did not finish downloading within " +
               describe_duration(request.deadline_seconds) + ".";
    if (pace.too_slow)
        return capitalized(request.subject) + " downloaded too slowly (" +
               std::to_string(pace.received_when_stopped) + " bytes in " +
               describe_duration(pace.seconds_when_stopped) + ", below " +
               describe_rate(request.min_average_rate) + ").";
    if (sink.write_errno)
        return "Could not write the update next to the executable: " +
               std::string(std::strerror(sink.write_errno)) + ".";
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The first address is always https, so only a redirect can lead elsewhere.
            return "The update server redirected to an address that is not https.";
        case CURLE_TOO_MANY_REDIRECTS:
            return "The update server redirected too many times.";
        case CURLE_OPERATION_TIMEDOUT:
            return "The update server did not answer within " + std::to_string(request.timeout_seconds) +
                   (request.timeout_seconds == 1 ? " second." : " seconds.");
        case CURLE_PEER_FAILED_VERIFICATION:
            return with_detail("The update server's certificate was not accepted", detail) + ".";
        case CURLE_SSL_CACERT_BADFILE:
            return with_detail("The certificate authorities could not be read", detail) + ".";
        case CURLE_COULDNT_RESOLVE_HOST:
            return with_detail("The update server could not be found", detail) + ".";
        case CURLE_COULDNT_CONNECT:
            return with_detail("Could not connect to the update server", detail) + ".";
        default:
            return with_detail(
                       "Could not reach the update server (" + std::string(curl_easy_strerror(code)) + ")",
                       detail) +
                   ".";
    }
}

Expected<Ok, std::string> transfer(const FetchRequest& request, Sink& sink) {
    if (!curl_ready()) return unexpected(std::string("The network library could not be initialised."));
    EasyHandle easy;
    if (!easy.handle) return unexpected(std::string("The network library could not be initialised."));
    CURL* h = easy.handle;
    // The buffer stays alive through `failure_text`, which quotes whatever libcurl wrote into it.
    // It stays empty if libcurl wrote nothing.
    char detail[CURL_ERROR_SIZE] = "";
    const std::string agent = "Corvane/" + std::string(kAppVersion);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Both the first address and any redirect are limited to https. A redirect elsewhere fails
    // with CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // With 2, the certificate must match the host name, not merely be present.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    // Worker threads: no signals for timeouts.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
    // `check` asks for a whole-transfer limit on the small manifest. `install` does not, so a long
    // download is bounded only by stalling and by the Pace checks.
    if (request.whole_transfer_timeout) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
    } else {
        // A download that stalls below 1 byte per second for the time limit is given up.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // Refuses an announced size over the cap before the body arrives; the sink catches the rest.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    Pace pace;
    pace.request = &request;
    // The progress callback is installed only when one of the checks is active. Setting NOPROGRESS
    // to 0 is what makes libcurl call it.
    if (request.deadline_seconds > 0 || request.min_average_rate > 0) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &pace);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) return unexpected(failure_text(request, code, detail, sink, pace));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // With redirects followed, this is the final response's status. Its body has already gone to
    // the sink, so any partial file is left for the caller to discard.
    if (status != 200)
        return unexpected("The update server answered with HTTP status " + std::to_string(status) + " for " +
                          request.subject + ".");
    return Ok{};
}

}  // namespace

// Example: 268435456 gives "256 MiB", while 1500000 gives "1500000 bytes" because it is not a
// whole number of MiB.
std::string describe_size(std::uint64_t bytes) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Example: 4096 gives "4 KiB/s", and 1000 gives "1000 bytes/s".
std::string describe_rate(std::uint64_t bytes_per_second) {
    if (bytes_per_second >= 1024 && bytes_per_second % 1024 == 0)
        return std::to_string(bytes_per_second / 1024) + " KiB/s";
    return std::to_string(bytes_per_second) + (bytes_per_second == 1 ? " byte/s" : " bytes/s");
}

// Example: 600 gives "10 minutes", and 90 gives "90 seconds".
std::string describe_duration(long seconds) {
    if (seconds >= 60 && seconds % 60 == 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Expected<std::string, std::string> fetch_to_memory(const FetchRequest& request) {
    // Growth is bounded by the Sink's limit, so the body holds at most `request.limit` bytes.
    std::string body;
    Sink sink;
    sink.limit = request.limit;
    sink.write = [&body](const char* data, std::size_t n) {
        body.append(data, n);
        return true;
    };
    if (auto ok = transfer(request, sink); !ok) return unexpected(std::move(ok).error());
    return body;
}

Expected<Ok, std::string> fetch_to_file(const FetchRequest& request, int fd) {
    Sink sink;
    sink.limit = request.limit;
    sink.write = [fd](const char* data, std::size_t n) {
        // Writes again after a short write or an EINTR. On any other error it returns false with
        // errno still set, which `on_data` then records.
        while (n > 0) {
            ssize_t written = ::write(fd, data, n);
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += written;
            n -= static_cast<std::size_t>(written);
        }
        return true;
    };
    return transfer(request, sink);
}

}  // namespace corvane::update

#pragma once
// What the update service's tests build for themselves: scratch folders, minisign keys and signatures
// made with libsodium, a certificate authority with server certificates, and a small HTTPS server.

#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::update::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
// Runs a shell command; its exit status (0 on success).
int run(const std::string& command);

enum class SignForm { Legacy, Prehashed };

// The trusted comment of a release signed as releases are: "timestamp:... file:corvane version:VERSION".
std::string release_comment(std::string_view version);

// A minisign key pair, written in minisign's own file layouts.
class TestKey {
public:
    TestKey();
    std::string public_key_file() const;    // "untrusted comment: ...\n" + key line
    std::string public_key_base64() const;  // the whole file as one Base64 text
    // A complete .minisig text for `data`; by default signed as release 0.2.0.
    std::string sign(
        std::string_view data, SignForm form = SignForm::Prehashed,
        std::string_view trusted_comment = "timestamp:1767225600 file:corvane version:0.2.0") const;
    // The same key material under another key id, or another key under this id.
    TestKey with_key_id(const std::uint8_t (&id)[8]) const;
    const std::uint8_t* key_id() const { return key_id_; }

private:
    std::uint8_t key_id_[8];
    std::uint8_t public_key_[32];
    std::uint8_t secret_key_[64];
};

std::string base64(std::string_view bytes);

// A test certificate authority and server certificates it signs, made with the openssl command.
struct TestPki {
    explicit TestPki(const std::filesystem::path& dir);
    std::string ca_file;
    std::string server_cert;  // for IP 127.0.0.1
    std::string server_key;
    std::string wrong_host_cert;  // for DNS name elsewhere.invalid only
    std::string wrong_host_key;
    bool ok = false;
};

struct Response {
    Response() = default;
    Response(int status, std::string body, std::vector<std::string> headers = {}, bool content_length = true,
             bool stall = false)
        : status(status),
          body(std::move(body)),
          headers(std::move(headers)),
          content_length(content_length),
          stall(stall) {}
    // The body at about `bytes_per_second`, in ten pieces a second.
    static Response trickle(std::string body, std::size_t bytes_per_second) {
        Response response(200, std::move(body));
        response.bytes_per_second = bytes_per_second;
        return response;
    }

    int status = 200;
    std::string body;
    std::vector<std::string> headers;  // whole header lines, without CRLF
    bool content_length = true;        // false: the body ends when the connection closes
    bool stall = false;                // read the request, never answer
    std::size_t bytes_per_second = 0;  // 0: as fast as the connection goes
};

// Serves fixed responses over TLS on 127.0.0.1, one connection at a time, on its own thread.
class TlsServer {
public:
    TlsServer(const std::string& cert_file, const std::string& key_file);
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;
    void set(const std::string& path, Response response);
    std::vector<std::string> requested() const;

private:
    void serve();
    void handle(int client);

    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

}  // namespace corvane::update::testing

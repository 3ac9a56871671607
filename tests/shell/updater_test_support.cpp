/*
 * Builds the fixtures that the updater tests share: a temporary folder that is removed with
 * everything in it, whole-file reads and writes, shell commands, Base64, minisign key pairs and
 * signature texts made with libsodium, a certificate authority and two server certificates made by
 * the openssl command, and an HTTPS server. TestKey writes the layouts the verifier parses. Its
 * key line is 42 bytes: an algorithm tag, an 8-byte key id and a 32-byte public key. Its signature
 * line is 74 bytes and is followed by a trusted comment and by a global signature over the file
 * signature plus that comment. TlsServer binds a free loopback port and accepts on one background
 * thread, answering one connection at a time from a route table that set() fills under a mutex;
 * its destructor stops that thread through a pipe before closing the descriptors.
 */
#include "updater_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::update::testing {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder, so `pattern` holds the
// created path once it succeeds.
ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-updater-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Owner permissions are given back to the folder itself first, so a test that removed them
    // still leaves a folder that remove_all can delete; errors are ignored because a destructor
    // cannot report them.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    // A command killed by a signal has no exit status and gives -1, which no test mistakes for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string base64(std::string_view bytes) {
    // The length reported by libsodium counts the terminating NUL, for example 42 bytes give 56
    // characters plus one.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

namespace {

std::string bytes_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

std::string hex_id(const std::uint8_t* id) {
    char out[17];
    // Prints the 8 id bytes last byte first, two hex digits each; every snprintf writes its NUL
    // one place further on, and the last one lands in out[16].
    for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02X", id[7 - i]);
    return out;
}

}  // namespace

TestKey::TestKey() {
    // libsodium has to be initialised before the key pair and the random key id are made.
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_, sizeof key_id_);
}

TestKey TestKey::with_key_id(const std::uint8_t (&id)[8]) const {
    // The copy keeps the public and secret keys, so signatures from it differ from this key's only
    // in their id bytes.
    TestKey copy = *this;
    std::memcpy(copy.key_id_, id, sizeof copy.key_id_);
    return copy;
}

std::string TestKey::public_key_file() const {
    // The "Ed" tag, the 8-byte id and the 32-byte public key make the 42-byte key line that
    // parse_public_key_file decodes.
    std::string line = "Ed" + bytes_of(key_id_, 8) + bytes_of(public_key_, 32);
    return "untrusted comment: minisign public key " + hex_id(key_id_) + "\n" + base64(line) + "\n";
}

std::string TestKey::public_key_base64() const {
    // Encodes the whole two-line file, comment included, not only the key line.
    return base64(public_key_file());
}

std::string release_comment(std::string_view version) {
    return "timestamp:1767225600 file:corvane version:" + std::string(version);
}

std::string TestKey::sign(std::string_view data, SignForm form, std::string_view trusted_comment) const {
    std::uint8_t signature[64];
    const auto* message = reinterpret_cast<const unsigned char*>(data.data());
    if (form == SignForm::Prehashed) {
        std::uint8_t digest[64];
        // The prehashed form signs a 64-byte libsodium generic hash of the data instead of the
        // data itself; the tag written below tells the verifier which form to check.
        crypto_generichash(digest, sizeof digest, message, data.size(), nullptr, 0);
        crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key_);
    } else {
        crypto_sign_detached(signature, nullptr, message, data.size(), secret_key_);
    }
    // The global signature covers the 64 file-signature bytes followed by the trusted comment, so
    // changing either one makes it fail, while the untrusted comment line stays outside every
    // signature.
    std::string global_message = bytes_of(signature, 64) + std::string(trusted_comment);
    std::uint8_t global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                         global_message.size(), secret_key_);
    std::string line =
        (form == SignForm::Prehashed ? "ED" : "Ed") + bytes_of(key_id_, 8) + bytes_of(signature, 64);
    return "untrusted comment: signature from minisign secret key\n" + base64(line) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(bytes_of(global, 64)) + "\n";
}

// Each step runs the openssl command, and any failure returns early with `ok` still false and the
// paths empty, so callers have to check `ok` before using them.
TestPki::TestPki(const std::filesystem::path& dir) {
    auto at = [&](const char* name) { return (dir / name).string(); };
    write_file(
        at("ca.cnf"),
        "[req]\ndistinguished_name = dn\nx509_extensions = ext\nprompt = no\n[dn]\nCN = Corvane Test CA\n"
        "[ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
        "subjectKeyIdentifier = hash\n");
    const std::string quiet = " >/dev/null 2>&1";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // A self-signed P-256 certificate authority valid for seven days; its key stays unencrypted
    // (-nodes) so that later signing needs no passphrase.
    if (run("openssl req -x509 -config " + at("ca.cnf") + ec + " -keyout " + at("ca.key") + " -out " +
            at("ca.pem") + " -days 7" + quiet) != 0)
        return;
    // Makes a key and a signing request with the subject from the first config, then signs it with
    // the CA, taking the server-only extensions and the subject alternative name from the second
    // config; it returns whether both commands succeeded.
    auto leaf = [&](const std::string& name, const std::string& common_name, const std::string& alt_name,
                    int serial) {
        write_file(at((name + ".cnf").c_str()),
                   "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = " + common_name + "\n");
        write_file(at((name + "_ext.cnf").c_str()),
                   "[ext]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\n"
                   "extendedKeyUsage = serverAuth\nsubjectAltName = " +
                       alt_name + "\nauthorityKeyIdentifier = keyid\n");
        std::string base = at(name.c_str());
        return run("openssl req -new -config " + base + ".cnf" + ec + " -keyout " + base + ".key -out " +
                   base + ".csr" + quiet) == 0 &&
               run("openssl x509 -req -in " + base + ".csr -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
                   " -set_serial " + std::to_string(serial) + " -days 7 -extfile " + base +
                   "_ext.cnf -extensions ext -out " + base + ".pem" + quiet) == 0;
    };
    // Serials 2 and 3 keep the two leaf certificates distinct under the same CA.
    if (!leaf("server", "127.0.0.1", "IP:127.0.0.1", 2)) return;
    if (!leaf("wrong", "elsewhere.invalid", "DNS:elsewhere.invalid", 3)) return;
    ca_file = at("ca.pem");
    server_cert = at("server.pem");
    server_key = at("server.key");
    wrong_host_cert = at("wrong.pem");
    wrong_host_key = at("wrong.key");
    ok = true;
}

TlsServer::TlsServer(const std::string& cert_file, const std::string& key_file) {
    // A client that hangs up mid-body must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    // A failure while loading the context, the certificate or the key returns with ok_ false and
    // no thread started; the destructor still frees whatever was made.
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is still 0 from value-initialisation, so bind picks a free port and getsockname
    // reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0)
        return;
    port_ = ntohs(address.sin_port);
    ok_ = true;
    // The thread starts only after every member it reads has been set.
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    if (thread_.joinable()) {
        char byte = 0;
        // One byte in the stop pipe wakes serve(), and the thread is joined before its descriptors
        // are closed below.
        [[maybe_unused]] auto n = ::write(stop_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
        if (fd >= 0) ::close(fd);
    if (ctx_) SSL_CTX_free(ctx_);
}

std::string TlsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsServer::set(const std::string& path, Response response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::vector<std::string> TlsServer::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

void TlsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // A poll error such as an interrupted call is retried; the stop pipe is checked before
        // accepting so the server stops even while a connection is waiting.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // The five-second send and receive limits keep a silent client from holding the only
        // serving thread forever.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Connections are handled one after another on this thread, so a stalled response delays
        // every later connection.
        handle(client);
        ::close(client);
    }
}

void TlsServer::handle(int client) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, client);
    // A failed handshake, for example a client that rejects the certificate, is dropped without
    // being recorded as a request.
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers, giving up at 64 KiB or when the connection
    // ends; any request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /path HTTP/1.1"
    std::string path;
    if (auto first = request.find(' '); first != std::string::npos) {
        auto second = request.find(' ', first + 1);
        path =
            request.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    // A client that refused the certificate hangs up without a request.
    if (path.empty()) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    Response response;
    {
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
        auto it = routes_.find(path);
        // The route table is copied under the lock so set() from the test thread cannot change it
        // mid-response; unknown paths get a 404 that has a Content-Length.
        if (it != routes_.end())
            response = it->second;
        else
            response = Response{404, "not found", {}, true, false};
    }
    if (response.stall) {
        // Until the client gives up or the server stops.
        pollfd fds[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        ::poll(fds, 2, 30000);
    } else {
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n";
        for (const auto& line : response.headers) head += line + "\r\n";
        if (response.content_length)
            head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        std::string all = head + response.body;
        std::size_t sent = 0;
        // Trickled bodies go out in pieces of a tenth of the rate, at least 1 byte, for example
        // 1000 bytes per second gives 100-byte pieces every 100 ms; other responses go in 64 KiB
        // pieces.
        const std::size_t piece =
            response.bytes_per_second ? std::max<std::size_t>(response.bytes_per_second / 10, 1) : 1 << 16;
        while (sent < all.size()) {
            if (response.bytes_per_second && sent > 0) {
                // A tenth of a second between pieces; the server's stop or the client's hang-up ends it.
                pollfd fds[2] = {{client, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                // Any poll result other than a timeout, whether client data, a hang-up, the stop
                // byte or an error, ends the response early.
                if (::poll(fds, 2, 100) != 0) break;
            }
            int n = SSL_write(ssl, all.data() + sent,
                              static_cast<int>(std::min<std::size_t>(all.size() - sent, piece)));
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        // The TLS close notice is sent only after the whole response, so an interrupted response
        // ends without one.
        if (sent == all.size()) SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Clears this thread's OpenSSL error queue so that errors from one connection do not carry
    // over to the next.
    ERR_clear_error();
}

}  // namespace corvane::update::testing

// The update service end to end against an HTTPS server on 127.0.0.1 with a certificate authority of
// the test's own: checks, caps, redirects, certificates, and installations over a scratch executable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "shell/updater.hpp"
#include "updater_test_support.hpp"

namespace corvane::update {
namespace {

using testing::Response;
using testing::ScratchDir;
using testing::SignForm;
using testing::TestKey;
using testing::TestPki;
using testing::TlsServer;

constexpr std::string_view kOldBuild = "#!/bin/sh\necho old build\n";
constexpr const char* kManifestPath = "/updates/latest.json";
constexpr const char* kDownloadPath = "/download/corvane";

std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdaterService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A proxy from the environment must not stand between the client and 127.0.0.1.
        ::setenv("no_proxy", "*", 1);
        ::setenv("NO_PROXY", "*", 1);
        pki_dir_ = new ScratchDir;
        pki_ = new TestPki(pki_dir_->path());
    }
    static void TearDownTestSuite() {
        delete pki_;
        delete pki_dir_;
    }

    void SetUp() override {
        ASSERT_TRUE(pki_->ok) << "the openssl command could not make the test certificates";
        server_ = std::make_unique<TlsServer>(pki_->server_cert, pki_->server_key);
        ASSERT_TRUE(server_->ok());
        executable_ = dir_.path() / "corvane";
        testing::write_file(executable_, kOldBuild);
        std::filesystem::permissions(executable_, std::filesystem::perms(0700));
        struct stat st {};
        ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
        old_inode_ = st.st_ino;
    }

    UpdaterConfig config() const {
        UpdaterConfig c;
        c.endpoint_host = "127.0.0.1";
        c.endpoint_port = server_->port();
        c.public_key = key_.public_key_base64();
        c.current_version = "0.1.2";
        c.executable = executable_;
        c.ca_file = pki_->ca_file;
        c.timeout_seconds = 20;
        return c;
    }

    static std::string manifest(const std::string& version, const std::string& url,
                                const std::string& signature,
                                const nlohmann::json& notes = "Faster reading.") {
        nlohmann::json m = {{"version", version},
                            {"notes", notes},
                            {"pub_date", "2027-01-05T10:00:00Z"},
                            {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        return m.dump();
    }

    // Serves a manifest for `version` whose file is `payload`, signed as `signature` (default: properly).
    void publish(const std::string& version, const std::string& payload,
                 std::optional<std::string> signature = {}, SignForm form = SignForm::Prehashed) {
        std::string sig = signature ? *signature : key_.sign(payload, form);
        server_->set(kManifestPath, Response{200, manifest(version, server_->url(kDownloadPath), sig)});
        server_->set(kDownloadPath, Response{200, payload});
    }

    // The check must find an update; answers its id.
    std::string check_finds(Updater& updater) {
        auto found = updater.check();
        EXPECT_TRUE(found.has_value()) << found.error();
        if (!found || !*found) {
            ADD_FAILURE() << "no update found";
            return "";
        }
        return (*found)->id;
    }

    void expect_executable_untouched() {
        EXPECT_EQ(testing::read_file(executable_), kOldBuild);
        struct stat st {};
        ASSERT_EQ(::stat(executable_.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, old_inode_);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // No temporary file is left beside it.
        EXPECT_EQ(folder_listing(dir_.path()), std::vector<std::string>{"corvane"});
    }

    static ScratchDir* pki_dir_;
    static TestPki* pki_;
    TestKey key_;
    ScratchDir dir_;
    std::filesystem::path executable_;
    ino_t old_inode_ = 0;
    std::unique_ptr<TlsServer> server_;
};

ScratchDir* UpdaterService::pki_dir_ = nullptr;
TestPki* UpdaterService::pki_ = nullptr;

TEST_F(UpdaterService, CheckFindsANewerRelease) {
    publish("0.2.0", "new build");
    auto updater = Updater::with_config(config());
    auto found = updater->check();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    const UpdateFound& update = **found;
    EXPECT_EQ(update.version, "0.2.0");
    EXPECT_EQ(update.current_version, "0.1.2");
    EXPECT_EQ(update.body, "Faster reading.");
    EXPECT_EQ(update.date, "2027-01-05T10:00:00Z");
    EXPECT_FALSE(update.id.empty());
    EXPECT_EQ(update_found_to_json(update),
              "{\"id\":\"" + update.id +
                  "\",\"version\":\"0.2.0\",\"current_version\":\"0.1.2\","
                  "\"body\":\"Faster reading.\",\"date\":\"2027-01-05T10:00:00Z\"}");
    EXPECT_EQ(server_->requested(), std::vector<std::string>{kManifestPath});
    // A check downloads nothing and changes nothing.
    expect_executable_untouched();
}

TEST_F(UpdaterService, AbsentNotesAndDateAreNull) {
    server_->set(kManifestPath,
                 Response{200, R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": ")" +
                                   server_->url(kDownloadPath) + R"(", "signature": )" +
                                   nlohmann::json(key_.sign("x")).dump() + "}}}"});
    auto found = Updater::with_config(config())->check();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->has_value());
    auto json = nlohmann::json::parse(update_found_to_json(**found));
    EXPECT_TRUE(json["body"].is_null());
    EXPECT_TRUE(json["date"].is_null());
}

TEST_F(UpdaterService, CheckAnswersNullWhenNothingIsNewer) {
    for (const char* version : {"0.1.2", "0.1.1", "0.0.9", "0.1.2+build.7", "0.1.2-rc.1"}) {
        SCOPED_TRACE(version);
        publish(version, "some build");
        auto found = Updater::with_config(config())->check();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_FALSE(found->has_value());
    }
    // A newer release without a file for this platform is no update either.
    server_->set(
        kManifestPath,
        Response{200, R"({"version": "9.0.0", "platforms": {"windows-x86_64": {"url": "https://x.invalid/a",
                                   "signature": "s"}}})"});
    auto found = Updater::with_config(config())->check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_FALSE(found->has_value());
}

TEST_F(UpdaterService, CheckFailuresAreMessages) {
    std::uint8_t other_id[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    struct Case {
        const char* name;
        Response response;
        const char* message;
    };
    const Case cases[] = {
        {"not found", Response{404, "no such file"},
         "The update server answered with HTTP status 404 for the update manifest."},
        {"server error", Response{500, manifest("0.2.0", "https://x.invalid/a", key_.sign("x"))},
         "The update server answered with HTTP status 500 for the update manifest."},
        {"not JSON", Response{200, "<html>maintenance</html>"}, "The update manifest is not valid JSON: "},
        {"bad version", Response{200, manifest("0.2", "https://x.invalid/a", key_.sign("x"))},
         "The update manifest's version \"0.2\" is not a semantic version"},
        {"unsigned", Response{200, manifest("0.2.0", "https://x.invalid/a", "")},
         "has no \"signature\" text."},
        {"signature not minisign", Response{200, manifest("0.2.0", "https://x.invalid/a", "hello")},
         "The update's signature"},
        {"signed by another key",
         Response{200, manifest("0.2.0", "https://x.invalid/a", key_.with_key_id(other_id).sign("x"))},
         "The update was signed with another key (key id 0909090909090909, expected "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->set(kManifestPath, c.response);
        auto found = Updater::with_config(config())->check();
        ASSERT_FALSE(found.has_value());
        EXPECT_NE(found.error().find(c.message), std::string::npos) << found.error();
    }
    auto bad_config = config();
    bad_config.current_version = "0.1";
    auto found = Updater::with_config(bad_config)->check();
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().find("This build's version \"0.1\" is not a semantic version"), std::string::npos)
        << found.error();
}

TEST_F(UpdaterService, InstallReplacesTheExecutableAtomically) {
    for (SignForm form : {SignForm::Prehashed, SignForm::Legacy}) {
        SCOPED_TRACE(form == SignForm::Legacy ? "legacy" : "prehashed");
        testing::write_file(executable_, kOldBuild);
        const std::string payload = "#!/bin/sh\necho new build\n" + std::string(300000, '#');
        publish("0.2.0", payload, {}, form);
        // A process still running the old file keeps reading the old file: the new one is renamed over it.
        int running = ::open(executable_.c_str(), O_RDONLY);
        ASSERT_GE(running, 0);
        struct stat before {};
        ASSERT_EQ(::fstat(running, &before), 0);

        auto updater = Updater::with_config(config());
        auto id = check_finds(*updater);
        auto installed = updater->install(id);
        ASSERT_TRUE(installed.has_value()) << installed.error();

        EXPECT_EQ(testing::read_file(executable_), payload);
        struct stat after {};
        ASSERT_EQ(::stat(executable_.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0755u);
        EXPECT_NE(after.st_ino, before.st_ino);
        char old_text[8] = {};
        ASSERT_EQ(::pread(running, old_text, 7, 0), 7);
        EXPECT_STREQ(old_text, "#!/bin/");
        std::string rest(kOldBuild.size(), '\0');
        ASSERT_EQ(::pread(running, rest.data(), rest.size(), 0), static_cast<ssize_t>(rest.size()));
        EXPECT_EQ(rest, kOldBuild);
        ::close(running);
        EXPECT_EQ(folder_listing(dir_.path()), std::vector<std::string>{"corvane"});

        // The installed version is now the one to beat; the same release is not offered again.
        auto again = updater->check();
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(again->has_value());
        // And its id is spent.
        EXPECT_FALSE(updater->install(id).has_value());
    }
}

TEST_F(UpdaterService, NothingBadlySignedIsInstalled) {
    TestKey stranger;
    TestKey stranger_same_id =
        stranger.with_key_id(reinterpret_cast<const std::uint8_t(&)[8]>(*key_.key_id()));
    const std::string payload = "#!/bin/sh\necho new build\n";
    std::string tampered_comment = key_.sign(payload);
    tampered_comment.replace(tampered_comment.find("timestamp:"), 10, "timestamp!");
    struct Case {
        const char* name;
        std::string signature;
        std::string served;
        const char* message;
    };
    const Case cases[] = {
        {"signature of another file", key_.sign("something else"), payload,
         "The update's signature does not match the downloaded file."},
        {"file changed on the way", key_.sign(payload), payload + "rm -rf ~\n",
         "The update's signature does not match the downloaded file."},
        {"file truncated on the way", key_.sign(payload), payload.substr(0, 10),
         "The update's signature does not match the downloaded file."},
        {"another key under our key id", stranger_same_id.sign(payload), payload,
         "The update's signature does not match the downloaded file."},
        {"tampered trusted comment", tampered_comment, payload,
         "The update's trusted comment does not match its signature."},
        {"legacy signature of another file", key_.sign("something else", SignForm::Legacy), payload,
         "The update's signature does not match the downloaded file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.2.0", payload, c.signature);
        server_->set(kDownloadPath, Response{200, c.served});
        auto updater = Updater::with_config(config());
        auto id = check_finds(*updater);
        auto installed = updater->install(id);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error(), c.message);
        expect_executable_untouched();
    }
}

TEST_F(UpdaterService, AReleaseOlderThanTheInstalledOneIsRefused) {
    auto updater = Updater::with_config(config());
    publish("0.2.0", "build 0.2.0");
    auto older = check_finds(*updater);
    publish("0.3.0", "build 0.3.0");
    auto newer = check_finds(*updater);
    ASSERT_NE(older, newer);
    ASSERT_TRUE(updater->install(newer).has_value());
    auto refused = updater->install(older);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Version 0.2.0 is not newer than the installed version.");
    EXPECT_EQ(testing::read_file(executable_), "build 0.3.0");
}

TEST_F(UpdaterService, InstallationsAtOnceInstallOnce) {
    const std::string payload = "#!/bin/sh\necho new build\n" + std::string(200000, '#');
    publish("0.2.0", payload);
    auto updater = Updater::with_config(config());
    auto id = check_finds(*updater);
    Expected<std::monostate, std::string> first = unexpected(std::string("not run"));
    Expected<std::monostate, std::string> second = unexpected(std::string("not run"));
    Expected<std::optional<UpdateFound>, std::string> checked = unexpected(std::string("not run"));
    {
        std::jthread a([&] { first = updater->install(id); });
        std::jthread b([&] { second = updater->install(id); });
        std::jthread c([&] { checked = updater->check(); });
    }
    ASSERT_NE(first.has_value(), second.has_value()) << "exactly one installation happens";
    const auto& refused = first.has_value() ? second : first;
    EXPECT_EQ(refused.error(), "No update \"" + id + "\" was found. Check for updates again.");
    EXPECT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(testing::read_file(executable_), payload);
    EXPECT_EQ(folder_listing(dir_.path()), std::vector<std::string>{"corvane"});
}

TEST_F(UpdaterService, InstallFailuresLeaveTheExecutableUntouched) {
    const std::string payload = "#!/bin/sh\necho new build\n";
    auto updater = Updater::with_config(config());

    auto unknown = updater->install("update-42");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "No update \"update-42\" was found. Check for updates again.");

    publish("0.2.0", payload);
    server_->set(kDownloadPath, Response{404, "gone"});
    auto id = check_finds(*updater);
    auto missing = updater->install(id);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "The update server answered with HTTP status 404 for the update.");
    expect_executable_untouched();

    // Refused redirect of the download.
    server_->set(kDownloadPath, Response{302, "", {"Location: http://127.0.0.1:1/corvane"}});
    auto plain = updater->install(id);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error(), "The update server redirected to an address that is not https.");
    expect_executable_untouched();
}

TEST_F(UpdaterService, RedirectsAreFollowedOnlyToHttps) {
    {
        // https to https is followed.
        auto real = server_->url("/real.json");
        server_->set("/real.json",
                     Response{200, manifest("0.2.0", server_->url(kDownloadPath), key_.sign("new build"))});
        server_->set(kManifestPath, Response{302, "", {"Location: " + real}});
        auto found = Updater::with_config(config())->check();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_TRUE(found->has_value());
        EXPECT_EQ(server_->requested(), (std::vector<std::string>{kManifestPath, "/real.json"}));
    }
    for (const std::string& target :
         {std::string("http://127.0.0.1:") + std::to_string(server_->port()) + "/real.json",
          std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/real.json")}) {
        SCOPED_TRACE(target);
        server_->set(kManifestPath, Response{302, "", {"Location: " + target}});
        auto found = Updater::with_config(config())->check();
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), "The update server redirected to an address that is not https.");
    }
    // A redirect loop ends.
    server_->set(kManifestPath, Response{302, "", {std::string("Location: ") + kManifestPath}});
    auto loop = Updater::with_config(config())->check();
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(loop.error(), "The update server redirected too many times.");
}

TEST_F(UpdaterService, UntrustedCertificatesAreRefused) {
    TlsServer wrong_host(pki_->wrong_host_cert, pki_->wrong_host_key);
    ASSERT_TRUE(wrong_host.ok());
    publish("0.2.0", "new build");
    wrong_host.set(kManifestPath,
                   Response{200, manifest("0.2.0", wrong_host.url(kDownloadPath), key_.sign("x"))});

    auto wrong = config();
    wrong.endpoint_port = wrong_host.port();
    auto system_store = config();
    system_store.ca_file.clear();  // the system does not know the test's authority
    for (const auto& c : {wrong, system_store}) {
        auto found = Updater::with_config(c)->check();
        ASSERT_FALSE(found.has_value());
        EXPECT_TRUE(found.error().starts_with("The update server's certificate was not accepted"))
            << found.error();
    }
    EXPECT_TRUE(wrong_host.requested().empty()) << "a request went through";

    // A download from the wrong host is refused the same way.
    server_->set(kManifestPath,
                 Response{200, manifest("0.2.0", wrong_host.url(kDownloadPath), key_.sign("x"))});
    auto updater = Updater::with_config(config());
    auto id = check_finds(*updater);
    auto installed = updater->install(id);
    ASSERT_FALSE(installed.has_value());
    EXPECT_TRUE(installed.error().starts_with("The update server's certificate was not accepted"))
        << installed.error();
    expect_executable_untouched();
}

TEST_F(UpdaterService, TheManifestIsCappedAtOneMebibyte) {
    const std::string body = manifest("0.2.0", server_->url(kDownloadPath), key_.sign("x"));
    const std::size_t cap = 1 << 20;
    ASSERT_EQ(config().manifest_limit, cap);
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
        server_->set(kManifestPath, Response{200, body + std::string(cap - body.size(), ' '), {}, announced});
        auto at_cap = Updater::with_config(config())->check();
        ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
        EXPECT_TRUE(at_cap->has_value());

        server_->set(kManifestPath,
                     Response{200, body + std::string(cap - body.size() + 1, ' '), {}, announced});
        auto over = Updater::with_config(config())->check();
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error(), "The update manifest is larger than 1 MiB.");
    }
}

TEST_F(UpdaterService, TheDownloadIsCapped) {
    auto capped = config();
    capped.download_limit = 4096;
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
        const std::string over(4097, 'x');
        publish("0.2.0", over);
        server_->set(kDownloadPath, Response{200, over, {}, announced});
        auto updater = Updater::with_config(capped);
        auto refused = updater->install(check_finds(*updater));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "The update is larger than 4096 bytes.");
        expect_executable_untouched();
    }
    const std::string at_cap(4096, 'y');
    publish("0.2.0", at_cap);
    server_->set(kDownloadPath, Response{200, at_cap, {}, false});
    auto updater = Updater::with_config(capped);
    auto installed = updater->install(check_finds(*updater));
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(testing::read_file(executable_), at_cap);
    EXPECT_EQ(config().download_limit, 256ull << 20);
}

TEST_F(UpdaterService, AServerThatNeverAnswersTimesOut) {
    server_->set(kManifestPath, Response{200, "", {}, true, true});
    auto quick = config();
    quick.timeout_seconds = 1;
    auto found = Updater::with_config(quick)->check();
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), "The update server did not answer within 1 second.");
}

TEST_F(UpdaterService, AFolderThatIsNotWritableMeansASystemWideInstallation) {
    publish("0.2.0", "new build");
    auto updater = Updater::with_config(config());
    auto id = check_finds(*updater);
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0555));
    std::string message;
    if (::geteuid() != 0) {
        auto installed = updater->install(id);
        ASSERT_FALSE(installed.has_value());
        message = installed.error();
    } else {
        // Root writes anywhere; the installation runs as an ordinary user in a child process.
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            std::string text = "setuid failed";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
                auto installed = updater->install(id);
                text = installed.has_value() ? "installed" : installed.error();
            }
            [[maybe_unused]] auto n = ::write(pipe_fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipe_fds[1]);
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            message.append(buffer, static_cast<std::size_t>(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(message,
              "This copy of Corvane was installed system-wide. Update it with your package manager.");
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0700));
    expect_executable_untouched();
    EXPECT_EQ(server_->requested(), std::vector<std::string>{kManifestPath}) << "nothing is downloaded";
}

}  // namespace
}  // namespace corvane::update

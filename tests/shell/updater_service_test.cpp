// The update service end to end against an HTTPS server on 127.0.0.1 with a certificate authority of
// the test's own: checks, caps, redirects, certificates, and installations over a scratch executable.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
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

constexpr std::string_view kSystemWide =
    "This copy of Corvane was installed system-wide. Update it with your package manager.";

// Root writes anywhere: what an ordinary user meets is seen from a child process that runs as nobody.
// Answers what `work` answered there.
std::string as_nobody(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string text = "setuid failed";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) text = work();
        [[maybe_unused]] auto n = ::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return message;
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
        c.dpkg_info_dir = dpkg_.path();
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

    // Serves a manifest for `version` whose file is `payload`, signed as `signature` (default: properly,
    // as release `version`).
    void publish(const std::string& version, const std::string& payload,
                 std::optional<std::string> signature = {}, SignForm form = SignForm::Prehashed) {
        std::string sig =
            signature ? *signature : key_.sign(payload, form, testing::release_comment(version));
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
    ScratchDir dpkg_;  // an empty dpkg database unless a test lists files in it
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
    const std::string payload = "#!/bin/sh\necho new build\n";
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

// The trusted comment is covered by the global signature, which needs no download: what it says about the
// version is checked before anything is fetched.
TEST_F(UpdaterService, ASignatureMustBindTheOfferedVersion) {
    TestKey stranger;
    TestKey stranger_same_id =
        stranger.with_key_id(reinterpret_cast<const std::uint8_t(&)[8]>(*key_.key_id()));
    const std::string payload = "#!/bin/sh\necho new build\n";
    const std::string old_build = "#!/bin/sh\necho the old build with its known fault\n";
    std::string tampered_comment = key_.sign(payload);
    tampered_comment.replace(tampered_comment.find("version:0.2.0"), 13, "version:0.3.0");
    struct Case {
        const char* name;
        std::string offered;  // the manifest's version
        std::string signature;
        std::string message;
    };
    const auto with_comment = [&](const char* comment) {
        return key_.sign(payload, SignForm::Prehashed, comment);
    };
    const std::string kNoVersion =
        "The update's trusted comment names no version: the release was not signed with its version.";
    const auto for_version = [](const char* signed_as, const char* offered) {
        return std::string("The update's signature is for version ") + signed_as + ", not for the version " +
               offered + " that the update server offers.";
    };
    const Case cases[] = {
        {"an older signed file offered as newer", "0.2.0",
         key_.sign(old_build, SignForm::Prehashed, testing::release_comment("0.1.1")),
         for_version("0.1.1", "0.2.0")},
        {"the running release replayed as newer", "0.2.0",
         key_.sign(old_build, SignForm::Legacy, testing::release_comment("0.1.2")),
         for_version("0.1.2", "0.2.0")},
        {"a newer signed file offered under another number", "0.3.0", key_.sign(payload),
         for_version("0.2.0", "0.3.0")},
        {"build metadata counts: byte for byte", "0.2.0+build.7", key_.sign(payload),
         for_version("0.2.0", "0.2.0+build.7")},
        {"minisign's own comment, no version", "0.2.0",
         with_comment("timestamp:1767225600\tfile:corvane\thashed"), kNoVersion},
        {"a version that is only part of a word", "0.2.0",
         with_comment("timestamp:1767225600 file:corvane release-version:0.2.0"), kNoVersion},
        {"two versions", "0.2.0", with_comment("version:0.2.0 timestamp:1767225600 version:0.2.0"),
         "The update's trusted comment names more than one version."},
        {"an empty version", "0.2.0", with_comment("timestamp:1767225600 version:"),
         "The update's trusted comment names an empty version."},
        {"tampered trusted comment", "0.3.0", tampered_comment,
         "The update's trusted comment does not match its signature."},
        {"another key under our key id", "0.2.0", stranger_same_id.sign(payload),
         "The update's trusted comment does not match its signature."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        publish(c.offered, payload, c.signature);
        auto asked = server_->requested().size();
        auto found = Updater::with_config(config())->check();
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error(), c.message);
        auto requested = server_->requested();
        EXPECT_EQ(std::vector<std::string>(requested.begin() + asked, requested.end()),
                  std::vector<std::string>{kManifestPath})
            << "nothing is downloaded";
        expect_executable_untouched();
    }
}

TEST_F(UpdaterService, TheVersionWordMayStandAnywhereBetweenSpacesOrTabs) {
    const std::string payload = "#!/bin/sh\necho new build\n";
    for (const char* comment : {"timestamp:1767225600\tfile:corvane\tversion:0.2.0",
                                "version:0.2.0 timestamp:1767225600 file:corvane",
                                "timestamp:1767225600  version:0.2.0\t file:corvane\t"}) {
        SCOPED_TRACE(comment);
        testing::write_file(executable_, kOldBuild);
        publish("0.2.0", payload, key_.sign(payload, SignForm::Prehashed, comment));
        auto updater = Updater::with_config(config());
        auto installed = updater->install(check_finds(*updater));
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(testing::read_file(executable_), payload);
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
    auto install = [&] {
        auto installed = updater->install(id);
        return installed.has_value() ? std::string("installed") : installed.error();
    };
    EXPECT_EQ(::geteuid() != 0 ? install() : as_nobody(install), kSystemWide);
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0700));
    expect_executable_untouched();
    EXPECT_EQ(server_->requested(), std::vector<std::string>{kManifestPath}) << "nothing is downloaded";
}

TEST_F(UpdaterService, ACopyThatItsUserCannotReplaceIsSystemWideFromTheStart) {
    publish("0.2.0", "new build");
    // A folder of root's that others may read and enter, as /opt/corvane is.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    auto both_calls = [&] {
        auto updater = Updater::with_config(config());
        auto found = updater->check();
        auto installed = updater->install("update-1");
        return (found ? std::string("found") : found.error()) + " | " +
               (installed ? std::string("installed") : installed.error());
    };
    const std::string expected = std::string(kSystemWide) + " | " + std::string(kSystemWide);
    if (::geteuid() != 0) {
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0555));
        EXPECT_EQ(both_calls(), expected);
        std::filesystem::permissions(dir_.path(), std::filesystem::perms(0700));
    } else {
        EXPECT_EQ(as_nobody(both_calls), expected);
        // The same copy is root's to replace.
        auto found = Updater::with_config(config())->check();
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_TRUE(found->has_value());
    }
    // Decided at start: the check asked nothing of the server.
    EXPECT_EQ(server_->requested().size(), ::geteuid() != 0 ? 0u : 1u);
    expect_executable_untouched();
}

TEST_F(UpdaterService, ACopyThatDpkgListsIsSystemWide) {
    publish("0.2.0", "new build");
    // The scratch folder under another name, as /bin is /usr/bin on a merged-/usr system.
    ScratchDir links;
    const auto linked = links.path() / "bin";
    std::filesystem::create_directory_symlink(dir_.path(), linked);
    const std::string exe = executable_.string();
    const std::string via_link = (linked / "corvane").string();
    struct Case {
        const char* name;
        std::string list;  // the text of a .list file
        std::filesystem::path executable;
        bool system_wide;
    };
    const Case cases[] = {
        {"listed as it is", "/.\n/opt\n" + dir_.path().string() + "\n" + exe + "\n/usr/share/doc\n",
         executable_, true},
        {"the last line, without a line end", "/.\n/opt\n" + exe, executable_, true},
        {"listed under a linked folder", "/.\n" + via_link + "\n", executable_, true},
        {"started through a linked folder, listed as it is", exe + "\n", linked / "corvane", true},
        {"other files only",
         "/.\n/usr/bin/corvane\n" + exe + "-old\n" + exe + ".bak\n" + dir_.path().string() + "\n/" + exe +
             "x\n",
         executable_, false},
        {"a line that holds the path inside it", "/srv" + exe + "\n", executable_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir info;
        testing::write_file(info.path() / "base-files.list", "/.\n/etc\n/etc/hostname\n");
        testing::write_file(info.path() / "corvane-probe.list", c.list);
        // Only the file lists count, not the package's other records.
        testing::write_file(info.path() / "other.md5sums", "0123  " + exe + "\n");
        auto cfg = config();
        cfg.dpkg_info_dir = info.path();
        cfg.executable = c.executable;
        auto updater = Updater::with_config(cfg);
        auto asked = server_->requested().size();
        auto found = updater->check();
        if (c.system_wide) {
            ASSERT_FALSE(found.has_value());
            EXPECT_EQ(found.error(), kSystemWide);
            auto installed = updater->install("update-1");
            ASSERT_FALSE(installed.has_value());
            EXPECT_EQ(installed.error(), kSystemWide);
            EXPECT_EQ(server_->requested().size(), asked) << "nothing is asked of the server";
        } else {
            ASSERT_TRUE(found.has_value()) << found.error();
            EXPECT_TRUE(found->has_value());
        }
        expect_executable_untouched();
    }
    // No dpkg database at all: an ordinary copy.
    auto cfg = config();
    cfg.dpkg_info_dir = dir_.path() / "no such folder";
    auto found = Updater::with_config(cfg)->check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found->has_value());
}

TEST_F(UpdaterService, TheDownloadHasADeadlineAndAMinimumRate) {
    const std::string payload = "#!/bin/sh\necho new build\n" + std::string(200000, '#');
    auto bounded = config();
    bounded.download_min_rate = 8192;
    bounded.download_rate_grace_seconds = 1;
    bounded.download_deadline_seconds = 60;
    {
        SCOPED_TRACE("too slow on average once the grace time is over");
        publish("0.2.0", payload);
        server_->set(kDownloadPath, Response::trickle(payload, 2000));
        auto updater = Updater::with_config(bounded);
        auto id = check_finds(*updater);
        auto started = std::chrono::steady_clock::now();
        auto refused = updater->install(id);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().starts_with("The update downloaded too slowly (")) << refused.error();
        // Stopped about a second in; a busy machine may call back a little later.
        EXPECT_TRUE(std::regex_match(refused.error(),
                                     std::regex(R"(.* \(\d+ bytes in [12] seconds?, below 8 KiB/s\)\.)")))
            << refused.error();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        expect_executable_untouched();
    }
    {
        SCOPED_TRACE("fast enough, but past the deadline");
        auto short_deadline = bounded;
        short_deadline.download_min_rate = 1024;
        short_deadline.download_deadline_seconds = 2;
        publish("0.2.0", payload);
        server_->set(kDownloadPath, Response::trickle(payload, 20000));
        auto updater = Updater::with_config(short_deadline);
        auto refused = updater->install(check_finds(*updater));
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "The update did not finish downloading within 2 seconds.");
        expect_executable_untouched();
    }
    {
        SCOPED_TRACE("slow, but above the minimum and within the deadline");
        const std::string small = "#!/bin/sh\necho new build\n" + std::string(50000, '#');
        publish("0.2.0", small);
        server_->set(kDownloadPath, Response::trickle(small, 20000));
        auto updater = Updater::with_config(bounded);
        auto installed = updater->install(check_finds(*updater));
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(testing::read_file(executable_), small);
    }
    // What a release build uses.
    auto release = release_config(executable_);
    EXPECT_EQ(release.download_deadline_seconds, 600);
    EXPECT_EQ(release.download_min_rate, 4096u);
    EXPECT_EQ(release.download_rate_grace_seconds, 30);
    EXPECT_EQ(release.dpkg_info_dir, "/var/lib/dpkg/info");
}

TEST_F(UpdaterService, LeftoversOfAKilledInstallationAreRemoved) {
    const auto at = [&](const char* name) { return dir_.path() / name; };
    ScratchDir outside;
    const auto kept_target = outside.path() / "precious";
    testing::write_file(kept_target, "keep me");
    // What a killed installation leaves, and lookalikes that are not this executable's leftovers.
    const auto plant = [&] {
        testing::write_file(at(".corvane.update-Ab3xZ9"), "half a download");
        testing::write_file(at(".corvane.update-000000"), "");
    };
    plant();
    std::filesystem::create_symlink(kept_target, at(".corvane.update-Lnk123"));
    std::filesystem::create_directory(at(".corvane.update-Dir123"));
    for (const char* name :
         {".corvane.update-short", ".corvane.update-Ab3xZ9!", ".corvane.update-Ab3-Z9",
          ".corvane-e2e.update-Ab3xZ9", "corvane.update-Ab3xZ9", ".corvane.update-Ab3xZ9.bak"})
        testing::write_file(at(name), "not a leftover");
    // An installation under way in another process holds its file locked.
    testing::write_file(at(".corvane.update-Busy42"), "being written");
    int busy = ::open(at(".corvane.update-Busy42").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    const std::vector<std::string> others = {
        ".corvane-e2e.update-Ab3xZ9", ".corvane.update-Ab3-Z9", ".corvane.update-Ab3xZ9!",
        ".corvane.update-Ab3xZ9.bak", ".corvane.update-Busy42", ".corvane.update-Dir123",
        ".corvane.update-Lnk123",     ".corvane.update-short",  "corvane",
        "corvane.update-Ab3xZ9"};

    publish("0.2.0", "new build");
    auto updater = Updater::with_config(config());
    auto id = check_finds(*updater);
    EXPECT_EQ(folder_listing(dir_.path()), others);
    EXPECT_EQ(testing::read_file(kept_target), "keep me");
    ::close(busy);

    // The installation clears them too, before it writes its own file.
    plant();
    ASSERT_TRUE(updater->install(id).has_value());
    auto listing = folder_listing(dir_.path());
    EXPECT_EQ(std::count(listing.begin(), listing.end(), ".corvane.update-Ab3xZ9"), 0);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), ".corvane.update-000000"), 0);
    // No longer locked: the next clean-up takes it.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), ".corvane.update-Busy42"), 0);
    EXPECT_EQ(testing::read_file(executable_), "new build");
}

}  // namespace
}  // namespace corvane::update

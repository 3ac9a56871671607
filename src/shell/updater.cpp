#include "shell/updater.hpp"

#include <nlohmann/json.hpp>

#include "app/app.hpp"

namespace corvane::update {

namespace {

constexpr std::string_view kReleaseHost = "updates.corvane.app";
constexpr std::string_view kReleaseKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUU5MDkxNDc1RTYyNDdENApSV1RVUjJKZVI1R1FucmM5dDBZTEFy"
    "Q0xLK1QvaVl5TnBhZVQ0SVE5em8yaVV0aDBKeHZVMUxQTgo=";

class ServiceUpdater final : public Updater {
public:
    explicit ServiceUpdater(UpdaterConfig config) : config_(std::move(config)) {}

    Expected<std::optional<UpdateFound>, std::string> check() override {
        return unexpected(std::string("The update service is not available in this build."));
    }

    Expected<std::monostate, std::string> install(std::string_view) override {
        return unexpected(std::string("The update service is not available in this build."));
    }

private:
    UpdaterConfig config_;
};

}  // namespace

std::string update_found_to_json(const UpdateFound& update) {
    nlohmann::json j = {{"id", update.id},
                        {"version", update.version},
                        {"current_version", update.current_version},
                        {"body", update.body ? nlohmann::json(*update.body) : nlohmann::json(nullptr)},
                        {"date", update.date ? nlohmann::json(*update.date) : nlohmann::json(nullptr)}};
    return j.dump();
}

std::unique_ptr<Updater> Updater::release(std::filesystem::path executable) {
    UpdaterConfig config;
    config.endpoint_host = std::string(kReleaseHost);
    config.endpoint_port = 443;
    config.public_key = std::string(kReleaseKey);
    config.current_version = std::string(kAppVersion);
    config.platform = "linux-x86_64";
    config.executable = std::move(executable);
    return with_config(std::move(config));
}

std::unique_ptr<Updater> Updater::with_config(UpdaterConfig config) {
    return std::make_unique<ServiceUpdater>(std::move(config));
}

}  // namespace corvane::update

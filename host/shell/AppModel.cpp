#include "host/shell/AppModel.h"

#include "host/providers/ProgramRunner.h"
#include "host/shares/MacShareBox.h"

#include "platform/keychain/SecretServiceKeychain.h"

#include "host/cloud/FirebaseSession.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdlib>

namespace quillmere::host {

namespace {

std::filesystem::path runningExecutable()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    return QCoreApplication::applicationFilePath().toStdString();
}

std::filesystem::path homeFolder()
{
    const char* home = std::getenv("HOME");
    return home ? std::filesystem::path(home) : std::filesystem::path("/");
}

} // namespace

std::optional<std::string> utf8Text(const platform::Bytes& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Decoding replaces every invalid sequence, so only valid text survives the round trip.
    if (QString::fromUtf8(raw).toUtf8() != raw) return std::nullopt;
    return raw.toStdString();
}

AppModel::AppModel() : AppModel(Setup{}) {}

AppModel::AppModel(Setup setup)
    : config_(std::move(setup.config)),
      arguments_(std::move(setup.arguments)),
      environment_(std::move(setup.environment)),
      clock_(setup.clock),
      launcher_(setup.launcher),
      executablePath_(setup.executablePath.empty() ? runningExecutable() : setup.executablePath),
      home_(setup.home.empty() ? homeFolder() : setup.home),
      keychain_(setup.keychain ? std::move(setup.keychain)
                                : std::make_shared<HostKeychain>(std::make_shared<platform::SecretServiceKeychain>(),
                                                                 config_.keychainService(),
                                                                 HostKeychain::entitledAccessGroup())),
      shell_(setup.shell ? std::move(setup.shell) : std::make_shared<LoginShell>()),
      synchronizing_(std::move(setup.synchronizing))
{
    // Fields not set above keep the initial values of their declarations. There is no
    // computer-use helper on this desktop, so `computer` stays absent. The login item is the
    // desktop's autostart entry for this program.
    {
        const char* configHome = std::getenv("XDG_CONFIG_HOME");
        const auto autostart = (configHome && *configHome ? std::filesystem::path(configHome) : home_ / ".config") /
                               "autostart" / "quillmere-host.desktop";
        std::error_code ec;
        launchAtLogin_ = std::filesystem::is_regular_file(autostart, ec);
    }
    log_ = std::make_unique<HostLog>(config_.logsFolder());
    power_ = PowerAssertion(log_.get());
    coreProcess_ = std::make_unique<CoreProcess>(*log_, *clock_, *launcher_);
    QPointer<AppModel> self(this);
    coreProcess_->onEvent = [self](const CoreEvent& event) {
        if (self) self->handleCoreEvent(event);
    };
    coreProcess_->onExit = [self](int status) {
        if (self) self->handleCoreExit(status);
    };
    shareBox_ = std::make_unique<MacShareBox>(config_, *log_);

    // The cloud session signs in with the stored refresh token; nothing is sent yet.
    std::optional<std::string> refreshToken;
    if (!hasArgument("-DemoState") && !hasEnvironment("XCTestConfigurationFilePath")) {
        try {
            if (auto token = keychain_->read(HostKeychain::Item::refreshToken)) refreshToken = utf8Text(*token);
        } catch (const KeychainError&) {
        }
    }
    FirebaseSession::Options options;
    options.clock = clock_;
    options.log = log_.get();
    firebase_ = std::make_shared<FirebaseSession>(config_, refreshToken, options);

    std::string line = "Quillmere Host " + HostConfig::appVersion() + " (" + HostConfig::buildNumber() +
                       ") starting; keychain group " + keychain_->accessGroup().value_or("none: login keychain");
    if (config_.authEmulatorHost || config_.firestoreEmulatorHost || config_.storageEmulatorHost) line += "; EMULATOR";
    if (config_.profile) line += "; profile " + *config_.profile;
    if (config_.ignoredOverrides) line += "; ignored a test environment that is not a loopback test set";
    log_->write(line);
}

AppModel::~AppModel()
{
    // Nothing the runtime says after this may reach a half-destroyed model.
    coreProcess_->onEvent = nullptr;
    coreProcess_->onExit = nullptr;
}

bool AppModel::hasArgument(const std::string& a) const
{
    return std::find(arguments_.begin(), arguments_.end(), a) != arguments_.end();
}

ProgramRunner& AppModel::programs()
{
    if (!programs_) programs_ = std::make_unique<ProgramRunner>(config_, *log_);
    return *programs_;
}

void AppModel::forgetCloudIDToken()
{
    if (firebase_) firebase_->forgetIDToken();
}

void AppModel::startHeartbeatTask()
{
    ++heartbeatsRequested;
    [](QPointer<AppModel> self) -> QCoro::Task<> {
        if (self) co_await self->heartbeat();
    }(this);
}

} // namespace quillmere::host

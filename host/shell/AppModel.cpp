#include "host/shell/AppModel.h"

#include "host/cloud/FirebaseSession.h"
#include "host/cloud/HostAPI.h"
#include "host/providers/ProgramRunner.h"
#include "host/shares/MacShareBoxService.h"

#include "crypto/Utf8.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "platform/system-info/SystemInfo.h"

#include <QPointer>

namespace quillmere::host {

AppModel::Setup AppModel::processSetup(std::vector<std::string> arguments) {
    Setup setup;
    setup.config = HostConfig::current();
    setup.arguments = std::move(arguments);
    setup.environment = HostConfig::processEnvironment();
    setup.executablePath = platform::SystemInfo::executablePath().value_or(std::filesystem::path());
    setup.home = platform::SystemInfo::homeFolder();
    setup.configHome = platform::SystemInfo::configHome();
    setup.keychain = std::make_shared<HostKeychain>(std::make_shared<platform::SecretServiceKeychain>(),
        setup.config.keychainService(), HostKeychain::entitledAccessGroup());
    setup.shell = std::make_shared<Shell>();
    setup.synchronizing = &platform::Keychain::synchronizing();
    return setup;
}

AppModel::AppModel(Setup setup)
    : config_(std::move(setup.config)), arguments_(std::move(setup.arguments)),
      environment_(std::move(setup.environment)), clock_(setup.clock), launcher_(setup.launcher),
      defaults_(setup.defaults), executablePath_(std::move(setup.executablePath)), home_(std::move(setup.home)),
      keychain_(std::move(setup.keychain)), synchronizing_(setup.synchronizing), ownerAuth_(setup.ownerAuth),
      sleepSource_(setup.sleep), networkSource_(setup.network) {
    // Fields not set above keep the initial values of their declarations. There is no
    // computer-use helper on this desktop, so `computer` stays absent. The login item is the
    // desktop's autostart entry for this program.
    loginItem_ = setup.loginItem ? std::move(setup.loginItem)
                                 : AppModel::autostartEntry(setup.configHome, home_, executablePath_);
    launchAtLogin_ = loginItem_->status() == platform::LoginItem::Status::enabled;
    // The demo's lines are its own: the program's log never shows a session of sample data.
    log_ = std::make_unique<HostLog>(hasArgument("-DemoState") ? config_.demoLogsFolder() : config_.logsFolder());
    power_ = std::make_unique<platform::PowerAssertion>(
        *setup.power, [log = log_.get()](const std::string& line) { log->write(line); });
    coreProcess_ = std::make_unique<CoreProcess>(*log_, *clock_, *launcher_);
    MacShareBoxService::Setup shares;
    shares.place = {config_.dataFolder(), keychain_->store().get(), platform::Keychain::sharedAccessGroup()};
    shares.clock = clock_;
    shares.log = log_.get();
    shares.canvasFolder = CoreProcess::resourceFolder();
    if (setup.shareEndpoints) shares.endpoints = *setup.shareEndpoints;
    shares.keychainQueue = keychain_->queue();
    shareBox_ = std::make_unique<MacShareBoxService>(std::move(shares));
    providers_ =
        std::make_unique<ProviderChecks>(*this, services(), std::move(setup.shell), std::move(setup.agentCheck));
    pairing_ = std::make_unique<PairingService>(*this, services());
    supervisor_ = std::make_unique<CoreSupervisor>(*this, services(), *setup.synchronizing);
    phrase_ = std::make_unique<PhraseChange>(*this, services());
    supervisor_->finishRotation = [this](const std::string& rotation) { return phrase_->finishRotation(rotation); };
    // The model's own client of the service's web API: every request gives up after 40 s.
    HostAPI::Options apiOptions;
    apiOptions.clock = clock_;
    apiOptions.requestTimeout = std::chrono::seconds(40);
    apiOptions.sessionTimeout = std::chrono::seconds(40);
    api_ = std::make_unique<HostAPI>(config_, apiOptions);
    service_ = std::make_unique<HostService>(*this, services());
    wireUpdatesAndVault(*setup.synchronizing);
    QPointer<AppModel> self(this);
    coreProcess_->onStartFailed = [self](const HostError& e) {
        if (!self) return;
        self->setCore(CoreSupervisor::attentionAfter(e));
        self->log_->write(std::string("core would not start: ") + e.what());
    };

    FirebaseSession::Options options;
    options.clock = clock_;
    options.log = log_.get();
    firebase_ = std::make_shared<FirebaseSession>(config_, std::nullopt, options);
    // The cloud session signs in with the stored refresh token; nothing is sent yet. The read is
    // the keychain's first call, so every later one (the start's among them) sees it answered.
    if (!hasArgument("-DemoState") && !hasEnvironment("XCTestConfigurationFilePath")) tasks_.start(loadRefreshToken());

    std::string line = "Quillmere Host " + HostConfig::appVersion() + " (" + HostConfig::buildNumber() +
        ") starting; keychain group " + keychain_->accessGroup().value_or("none: login keychain");
    if (config_.authEmulatorHost || config_.firestoreEmulatorHost || config_.storageEmulatorHost) line += "; EMULATOR";
    if (config_.profile) line += "; profile " + *config_.profile;
    if (config_.ignoredOverrides) line += "; ignored a test environment that is not a loopback test set";
    log_->write(line);
}

QCoro::Task<> AppModel::loadRefreshToken() {
    QPointer<AppModel> self(this);
    const auto session = firebase_;
    std::optional<crypto::SecretBytes> token;
    try {
        token = co_await keychain_->readSecret(HostKeychain::Item::refreshToken);
    } catch (const HostError&) { }
    // The cloud session keeps its own copy; the keychain's buffer is wiped here. A session that
    // signed in meanwhile (a pairing) or was replaced keeps what it has.
    if (!self || !token || !crypto::isValidUtf8(token->textView()) || firebase_ != session || session->isSignedIn())
        co_return;
    session->reload(std::string(token->textView()));
}

AppModel::~AppModel() {
    service_.reset();
    // The supervisor goes first: nothing the runtime says after this may reach a half-destroyed model.
    supervisor_.reset();
    coreProcess_->onStartFailed = nullptr;
}

const std::map<std::string, std::string>& AppModel::cliFloors() const {
    static const std::map<std::string, std::string> none;
    return floors_ ? floors_->cli_floors : none;
}

bool AppModel::hasArgument(const std::string& a) const {
    return std::find(arguments_.begin(), arguments_.end(), a) != arguments_.end();
}

ProgramRunner& AppModel::programs() {
    if (!programs_) programs_ = std::make_unique<ProgramRunner>(config_, *log_, providers_->shell());
    return *programs_;
}

bool AppModel::programsBusy() const { return programs_ && programs_->busy(); }

void AppModel::forgetCloudIDToken() {
    if (firebase_) firebase_->forgetIDToken();
}

QCoro::Task<> AppModel::reloadWithFreshSignIn() {
    forgetCloudIDToken();
    requestReload();
    co_return;
}

void AppModel::endWork() {
    keysRetry_.reset();
    if (service_) service_->endWork();
    if (supervisor_) supervisor_->endWork();
    providers_->endWork();
    if (vault_) vault_->endWork();
    pairing_->cancelPairing();
    if (firebase_) firebase_->endRequests();
    api_->endRequests();
    tasks_.cancel();
}

std::size_t AppModel::runningTasks() const {
    return tasks_.running() + (service_ ? service_->running() : 0) + (supervisor_ ? supervisor_->running() : 0) +
        providers_->running();
}

QCoro::Task<> AppModel::settled() {
    QPointer<AppModel> self(this);
    // One scope's end can still start work in another (a failed check asks for a heartbeat), so
    // each is waited for again until all are empty at once.
    while (self && self->runningTasks() > 0) {
        co_await tasks_.wait();
        if (!self) co_return;
        if (service_) co_await service_->settled();
        if (!self) co_return;
        if (supervisor_) co_await supervisor_->settled();
        if (!self) co_return;
        co_await providers_->settled();
    }
}

void AppModel::startHeartbeatTask() {
    ++heartbeatsRequested_;
    if (service_) service_->requestHeartbeat();
}

}  // namespace quillmere::host

#include "u_main.h"

#include "colors.h"
#include "design_text.h"
#include "link/levels.h"
#include "link/poll_cycle.h"
#include "link/status_view.h"
#include "port_completions.h"
#include "settings/settings_file.h"
#include "settings/settings_places.h"
#include "settings/settings_session.h"
#include "ui_u_main.h"
#include "up_down.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kzd {

TFrmMain* FrmMain = nullptr;

namespace {

// Caption labels, indicator labels and check boxes share one font: bold 11-pixel Arial
// in white on the window colour.
void ApplyLabelFont(QWidget& window) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(11);
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferDefault);
    auto apply = [&](QWidget* widget) {
        widget->setFont(font);
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        widget->setPalette(palette);
    };
    for (QLabel* label : window.findChildren<QLabel*>()) {
        apply(label);
    }
    for (QCheckBox* box : window.findChildren<QCheckBox*>()) {
        apply(box);
    }
}

// A tick writes every box and indicator; only what differs from what is shown now is
// touched, since even an unchanged text makes a line edit draw itself again. The boxes
// are editable, so the comparison is with what the box shows, not with what was written
// last: whatever the operator typed into a read-out is replaced at the next tick.
void SetBackground(QLabel* indicator, ColorValue color) {
    const QColor wanted = ToQColor(color);
    const QPalette& shown = indicator->palette();
    if (shown.color(QPalette::Active, QPalette::Window) == wanted &&
        shown.color(QPalette::Inactive, QPalette::Window) == wanted &&
        shown.color(QPalette::Disabled, QPalette::Window) == wanted) {
        return;
    }
    QPalette palette = shown;
    palette.setColor(QPalette::Window, wanted);
    indicator->setPalette(palette);
}

// A box the program fills shows the start of its text, also where the box is narrower
// than the text ("ClipsMT", a long device path, a dump of a whole frame).
void ShowFromStart(QLineEdit* box, const QString& text) {
    box->setText(text);
    box->setCursorPosition(0);
}

// A read-out the tick writes; left alone while it already shows the text.
void Show(QLineEdit* box, const std::string& text) {
    const QString wanted = QString::fromLatin1(text);
    if (box->text() != wanted) {
        ShowFromStart(box, wanted);
    }
}

// A file or device name as the box or the operator reads it.
QString DecodedName(const std::string& name) {
    return QFile::decodeName(QByteArray::fromStdString(name));
}

// Under a load error's message: which file and line, and that the file is not lost.
QString WhereLoadFailed(const SettingsLoadError& error) {
    QString text = QObject::tr("Settings file: %1").arg(DecodedName(error.FileName()));
    text += error.Line() > 0 ? QObject::tr(", line %1.").arg(error.Line()) : QStringLiteral(".");
    if (error.KeptAs()) {
        text += '\n' + QObject::tr("When the panel closes, this file is kept as %1 and the "
                                   "settings are saved anew.")
                           .arg(DecodedName(*error.KeptAs()));
    }
    return text;
}

std::uint8_t LevelOf(const UpDown* spinner) {
    return static_cast<std::uint8_t>(spinner->position());
}

std::string_view Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

} // namespace

TFrmMain::TFrmMain(ErrorReport& report, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FrmMain>()), report_(report) {
    FrmMain = this;
    ui_->setupUi(this);
    ApplyLabelFont(*this);
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        const std::string_view name = kIndicators[i].Control;
        indicators_[i] = findChild<QLabel*>(QLatin1String(name.data(), qsizetype(name.size())));
        if (indicators_[i] == nullptr) {
            throw std::logic_error("the window has no indicator label " + std::string(name));
        }
    }
    for (QLineEdit* box : findChildren<QLineEdit*>()) {
        box->setCursorPosition(0); // the design texts too
    }
    setContentsMargins(4, 4, 4, 4);
    // First in the tab order, so the keyboard starts there; left to Qt, the bass
    // read-out would get it.
    ui_->ButtStore->setFocus(Qt::OtherFocusReason);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kPollPeriod);
    portCompletions_ = new PortCompletions(*ui_->TbxSerialPortName);
    WireHandlers();
    report_.SetParent(this);
}

TFrmMain::~TFrmMain() {
    timer_.stop();
    serial_.Close();
    report_.SetParent(nullptr);
    ReleaseSessionForAbruptEnd(settings_.get());
    if (FrmMain == this) {
        FrmMain = nullptr;
    }
}

void TFrmMain::WireHandlers() {
    auto on = [this](auto* sender, auto signal, void (TFrmMain::*handler)()) {
        connect(sender, signal, this, report_.Guard([this, handler] { (this->*handler)(); }));
    };
    on(&timer_, &QTimer::timeout, &TFrmMain::TimerTimer);
    on(ui_->CbxTalk, &QCheckBox::stateChanged, &TFrmMain::CbxTalkChange);
    on(ui_->UDbas, &UpDown::Click, &TFrmMain::UDbasClick);
    on(ui_->UDmid, &UpDown::Click, &TFrmMain::UDmidClick);
    on(ui_->ButtZeroBass, &QPushButton::clicked, &TFrmMain::ButtZeroBassClick);
    on(ui_->ButtZeroMid, &QPushButton::clicked, &TFrmMain::ButtZeroMidClick);
    on(ui_->ButtMuteBas, &QPushButton::clicked, &TFrmMain::ButtMuteBasClick);
    on(ui_->ButtMuteMid, &QPushButton::clicked, &TFrmMain::ButtMuteMidClick);
    on(ui_->ButtClrClipsB, &QPushButton::clicked, &TFrmMain::ButtClrClipsBClick);
    on(ui_->ButtClrClipsMT, &QPushButton::clicked, &TFrmMain::ButtClrClipsMTClick);
    on(ui_->ButtStore, &QPushButton::clicked, &TFrmMain::ButtStoreClick);
    connect(ui_->TbxSerialPortName, &QLineEdit::textChanged, this,
            report_.Guard([this] { KeepSessionCurrent(); }));
}

void TFrmMain::SetDeviceRoot(std::string root) {
    portCompletions_->SetRoot(std::move(root));
}

void TFrmMain::FormCreate() {
    ShowFromStart(ui_->TbxOS, QStringLiteral("Linux"));
    setWindowTitle(QString::fromLatin1(kCaption));
    const SettingsPlace place = ChooseSettingsPlace(
        ExecutableDirectory(), Environment("XDG_CONFIG_HOME"), Environment("HOME"));
    state_.SettingsFileName = place.FileName;
    settings_ = std::make_shared<SettingsSession>(place);
    if (place.InConfigDirectory) {
        ErrorReport::Note(
            QStringLiteral("the program's directory cannot hold the settings; they are kept in %1")
                .arg(DecodedName(place.FileName)));
    }
    SetSessionForAbruptEnd(settings_);
    // Nothing of a file that failed to load is applied, and the levels follow the
    // spinners either way, so what is sent always matches what they show.
    std::exception_ptr loadError;
    try {
        LoadSettings();
    } catch (const SettingsLoadError& error) {
        loadError = std::make_exception_ptr(DetailedError(error.what(), WhereLoadFailed(error)));
    } catch (...) {
        loadError = std::current_exception();
    }
    UDbasClick();
    UDmidClick();
    if (!loadedPort_) { // the port box still shows its design text
        new DesignTextSelection(*ui_->TbxSerialPortName);
    }
    if (loadError) {
        std::rethrow_exception(loadError);
    }
}

void TFrmMain::FormDestroy() {
    SaveSettings();
}

void TFrmMain::LoadSettings() {
    const std::optional<Settings> loaded = Session().Load();
    if (!loaded) {
        return;
    }
    state_.PortName = loaded->PortName;
    ui_->UDbas->setPosition(loaded->BassLevel);
    UDbasClick();
    ui_->UDmid->setPosition(loaded->MidLevel);
    UDmidClick();
    const QString shown = DecodedName(state_.PortName.str());
    loadedPort_ = LoadedPort{state_.PortName.str(), shown};
    ShowFromStart(ui_->TbxSerialPortName, shown);
}

void TFrmMain::SaveSettings() {
    state_.PortName = PortNameBytes();
    KeepSessionCurrent();
    std::optional<std::string> kept;
    try {
        kept = Session().Save();
    } catch (const SettingsSaveError& error) {
        throw DetailedError(error.what(), DecodedName(SaveFailureNotice(error.FileName())));
    }
    if (kept) {
        ErrorReport::Note(QStringLiteral("the settings file that could not be read is kept as %1")
                              .arg(DecodedName(*kept)));
    }
}

std::string TFrmMain::PortNameBytes() const {
    const QString text = ui_->TbxSerialPortName->text();
    if (loadedPort_ && text == loadedPort_->Shown) {
        return loadedPort_->Bytes;
    }
    return QFile::encodeName(text).toStdString();
}

SettingsSession& TFrmMain::Session() {
    if (!settings_) { // the create handler did not get as far as choosing the place
        settings_ =
            std::make_shared<SettingsSession>(SettingsPlace{state_.SettingsFileName.str(), false});
    }
    return *settings_;
}

void TFrmMain::KeepSessionCurrent() {
    if (settings_) {
        settings_->Update(Settings{PortNameBytes(), state_.BassLevel, state_.MidLevel});
    }
}

void TFrmMain::TimerTimer() {
    const PollOutcome outcome = RunPollCycle(state_, serial_, ui_->CbxResetTPA->isChecked());
    if (outcome.Status) {
        ShowStatus(*outcome.Status);
    }
    if (silentBoard_.TurnsUnknown(outcome.Status.has_value())) {
        ShowIndicators(kUnknownIndicators);
    }
    const TrafficTexts& traffic = outcome.Traffic;
    Show(ui_->TbxInMessage, traffic.InMessage);
    Show(ui_->TbxInCount, traffic.InCount);
    Show(ui_->TbxInMessageLength, traffic.InMessageLength);
    Show(ui_->TbxOutMessage, traffic.OutMessage);
    Show(ui_->TbxOutCount, traffic.OutCount);
}

void TFrmMain::CbxTalkChange() {
    // The failure dialog runs the event loop; a change of "Talk" meanwhile is not started
    // on top of the one in progress but settled once it is done.
    if (linkBusy_) {
        return;
    }
    const QScopedValueRollback busy(linkBusy_, true);
    bool handled = false;
    do {
        handled = ui_->CbxTalk->isChecked();
        if (handled) {
            ConnectLink();
        } else {
            DisconnectLink();
        }
    } while (ui_->CbxTalk->isChecked() != handled);
}

void TFrmMain::ConnectLink() {
    try {
        serial_.Close();
        state_.PortName = PortNameBytes();
        serial_.SetDevice(state_.PortName);
        serial_.SetBaudRate(SerialPort::kDefaultBaudRate);
        serial_.Open();
        silentBoard_.Start();
        timer_.start();
    } catch (const SerialPortError& error) {
        ShowNoBoard();
        ShowMessage(QFile::decodeName(error.what()), QFile::decodeName(error.Reason().c_str()));
    } catch (const std::exception& error) {
        ShowNoBoard();
        ShowMessage(QFile::decodeName(error.what()));
    }
}

void TFrmMain::ShowNoBoard() {
    if (silentBoard_.TurnsUnknownOnFailedOpen()) {
        ShowIndicators(kUnknownIndicators);
    }
}

void TFrmMain::DisconnectLink() {
    timer_.stop();
    serial_.Close();
}

void TFrmMain::ShowMessage(const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.setInformativeText(details);
    ShowPlainText(box); // a device name is shown as typed, even one that looks like markup
    box.exec();
}

void TFrmMain::ShowStatus(const StatusView& view) {
    Show(ui_->TbxAdcRef, view.AdcRef);
    Show(ui_->TbxV50, view.V50);
    Show(ui_->TbxV12, view.V12);
    Show(ui_->TbxV5A, view.V5A);
    Show(ui_->TbxVMin5A, view.VMin5A);
    Show(ui_->TbxV5D, view.V5D);
    ShowIndicators(view.Indicators);
    Show(ui_->TbxClipsB, view.ClipsB);
    Show(ui_->TbxClipsMT, view.ClipsMT);
}

void TFrmMain::ShowIndicators(const IndicatorColors& colors) {
    for (std::size_t i = 0; i < kIndicatorCount; ++i) {
        SetBackground(indicators_[i], colors[i]);
    }
}

struct TFrmMain::ChannelParts {
    UpDown* Spinner;
    QLineEdit* Readout;
    std::uint8_t& Level;
    std::uint8_t& SavedLevel;
    bool& Muted;
};

TFrmMain::ChannelParts TFrmMain::PartsOf(Channel channel) {
    if (channel == Channel::Bass) {
        return {ui_->UDbas, ui_->TbxBas, state_.BassLevel, state_.SavedBassLevel, state_.BassMuted};
    }
    return {ui_->UDmid, ui_->TbxMid, state_.MidLevel, state_.SavedMidLevel, state_.MidMuted};
}

void TFrmMain::LevelClick(Channel channel) {
    const ChannelParts parts = PartsOf(channel);
    parts.Level = LevelOf(parts.Spinner);
    Show(parts.Readout, LevelReadout(parts.Level));
    KeepSessionCurrent();
}

void TFrmMain::ZeroClick(Channel channel) {
    PartsOf(channel).Spinner->setPosition(kLevelZeroDb);
    LevelClick(channel);
}

void TFrmMain::MuteClick(Channel channel) {
    const ChannelParts parts = PartsOf(channel);
    parts.Spinner->setPosition(ToggleMute(LevelOf(parts.Spinner), parts.SavedLevel, parts.Muted));
    LevelClick(channel);
}

void TFrmMain::UDbasClick() {
    LevelClick(Channel::Bass);
}
void TFrmMain::UDmidClick() {
    LevelClick(Channel::Mid);
}
void TFrmMain::ButtZeroBassClick() {
    ZeroClick(Channel::Bass);
}
void TFrmMain::ButtZeroMidClick() {
    ZeroClick(Channel::Mid);
}
void TFrmMain::ButtMuteBasClick() {
    MuteClick(Channel::Bass);
}
void TFrmMain::ButtMuteMidClick() {
    MuteClick(Channel::Mid);
}

void TFrmMain::ButtClrClipsBClick() {
    AddCommand(state_, kCommandClearClipsB);
}
void TFrmMain::ButtClrClipsMTClick() {
    AddCommand(state_, kCommandClearClipsMT);
}
void TFrmMain::ButtStoreClick() {
    AddCommand(state_, kCommandStoreEeprom);
}

} // namespace kzd

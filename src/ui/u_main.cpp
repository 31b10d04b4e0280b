#include "u_main.h"

#include "colors.h"
#include "levels.h"
#include "poll_cycle.h"
#include "settings_file.h"
#include "status_view.h"
#include "ui_u_main.h"
#include "up_down.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QScopedValueRollback>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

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

void SetBackground(QLabel* indicator, ColorValue color) {
    QPalette palette = indicator->palette();
    palette.setColor(QPalette::Window, ToQColor(color));
    indicator->setPalette(palette);
}

// Program-written boxes show their text from its start, as the operator reads it, also
// where the box is narrower than the text (a dump of a whole frame, say).
void Show(QLineEdit* box, const std::string& text) {
    box->setText(QString::fromLatin1(text));
    box->setCursorPosition(0);
}

std::uint8_t LevelOf(const UpDown* spinner) {
    return static_cast<std::uint8_t>(spinner->position());
}

} // namespace

TFrmMain::TFrmMain(ErrorReport& report, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::FrmMain>()), report_(report) {
    FrmMain = this;
    ui_->setupUi(this);
    ApplyLabelFont(*this);
    setContentsMargins(4, 4, 4, 4);
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kPollPeriod);
    WireHandlers();
    report_.SetParent(this);
}

TFrmMain::~TFrmMain() {
    timer_.stop();
    serial_.Close();
    report_.SetParent(nullptr);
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
}

void TFrmMain::FormCreate() {
    ui_->TbxOS->setText(QStringLiteral("Linux"));
    setWindowTitle(QString::fromLatin1(kCaption));
    state_.SettingsFileName = SettingsFileNameFor(ExecutableDirectory());
    // Nothing of a file that failed to load is applied, and the levels follow the
    // spinners either way, so what is sent always matches what they show.
    std::exception_ptr loadError;
    try {
        LoadSettings();
    } catch (...) {
        loadError = std::current_exception();
    }
    UDbasClick();
    UDmidClick();
    if (loadError) {
        std::rethrow_exception(loadError);
    }
}

void TFrmMain::FormDestroy() {
    SaveSettings();
}

void TFrmMain::LoadSettings() {
    std::optional<Settings> loaded;
    try {
        loaded = ReadSettingsFile(state_.SettingsFileName.str());
    } catch (const SettingsError&) {
        settingsLoadFailed_ = true;
        throw;
    }
    if (!loaded) {
        return;
    }
    state_.PortName = loaded->PortName;
    ui_->UDbas->setPosition(loaded->BassLevel);
    UDbasClick();
    ui_->UDmid->setPosition(loaded->MidLevel);
    UDmidClick();
    ui_->TbxSerialPortName->setText(
        QFile::decodeName(QByteArray::fromStdString(state_.PortName.str())));
}

void TFrmMain::SaveSettings() {
    const std::string& path = state_.SettingsFileName.str();
    if (settingsLoadFailed_ && std::filesystem::exists(path)) {
        const std::string kept = KeepBadSettingsFile(path);
        std::fprintf(stderr, "kzd-panel: the settings file that could not be read is kept as %s\n",
                     kept.c_str());
        settingsLoadFailed_ = false;
    }
    state_.PortName = QFile::encodeName(ui_->TbxSerialPortName->text()).toStdString();
    WriteSettingsFile(path, state_.PortName, state_.BassLevel, state_.MidLevel);
}

void TFrmMain::TimerTimer() {
    const PollOutcome outcome = RunPollCycle(state_, serial_, ui_->CbxResetTPA->isChecked());
    if (outcome.DecodedRawRef) {
        ShowStatus(MakeStatusView(state_, *outcome.DecodedRawRef));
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
        state_.PortName = QFile::encodeName(ui_->TbxSerialPortName->text()).toStdString();
        serial_.SetDevice(state_.PortName);
        serial_.SetBaudRate(SerialPort::kDefaultBaudRate);
        serial_.Open();
        timer_.start();
    } catch (const std::exception& error) {
        ShowMessage(QFile::decodeName(error.what()));
    }
}

void TFrmMain::DisconnectLink() {
    timer_.stop();
    serial_.Close();
}

void TFrmMain::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(), text, QMessageBox::Ok, this);
    box.exec();
}

void TFrmMain::ShowStatus(const StatusView& view) {
    Show(ui_->TbxAdcRef, view.AdcRef);
    Show(ui_->TbxV50, view.V50);
    Show(ui_->TbxV12, view.V12);
    Show(ui_->TbxV5A, view.V5A);
    Show(ui_->TbxVMin5A, view.VMin5A);
    Show(ui_->TbxV5D, view.V5D);
    SetBackground(ui_->Lbl50, view.Lbl50);
    SetBackground(ui_->Lbl12, view.Lbl12);
    SetBackground(ui_->Lbl5, view.Lbl5);
    SetBackground(ui_->Lblmin5, view.Lblmin5);
    SetBackground(ui_->LblMainsOK, view.LblMainsOK);
    SetBackground(ui_->LblSuppliesOK, view.LblSuppliesOK);
    SetBackground(ui_->LblFault_B, view.LblFault_B);
    SetBackground(ui_->LblFault_MT, view.LblFault_MT);
    SetBackground(ui_->LblOtw_B, view.LblOtw_B);
    SetBackground(ui_->LblOTW_MT, view.LblOTW_MT);
    SetBackground(ui_->LblTpaInReset, view.LblTpaInReset);
    Show(ui_->TbxClipsB, view.ClipsB);
    Show(ui_->TbxClipsMT, view.ClipsMT);
}

void TFrmMain::UDbasClick() {
    state_.BassLevel = LevelOf(ui_->UDbas);
    Show(ui_->TbxBas, LevelReadout(state_.BassLevel));
}

void TFrmMain::UDmidClick() {
    state_.MidLevel = LevelOf(ui_->UDmid);
    Show(ui_->TbxMid, LevelReadout(state_.MidLevel));
}

void TFrmMain::ButtZeroBassClick() {
    ui_->UDbas->setPosition(kLevelZeroDb);
    UDbasClick();
}

void TFrmMain::ButtZeroMidClick() {
    ui_->UDmid->setPosition(kLevelZeroDb);
    UDmidClick();
}

void TFrmMain::ButtMuteBasClick() {
    ui_->UDbas->setPosition(
        ToggleMute(LevelOf(ui_->UDbas), state_.SavedBassLevel, state_.BassMuted));
    UDbasClick();
}

void TFrmMain::ButtMuteMidClick() {
    ui_->UDmid->setPosition(ToggleMute(LevelOf(ui_->UDmid), state_.SavedMidLevel, state_.MidMuted));
    UDmidClick();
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

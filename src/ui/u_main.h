#pragma once

#include "error_report.h"
#include "panel_state.h"
#include "serial_port.h"

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

namespace Ui {
class FrmMain;
}

namespace kzd {

struct StatusView;

// The panel's one window. It wires the controls to the board link and writes what the
// link returns; frames, formats, the port and the settings file live elsewhere.
class TFrmMain : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kPollPeriod{100};
    static constexpr const char* kCaption = "Quillbench KZD 2019-01-22";

    explicit TFrmMain(ErrorReport& report, QWidget* parent = nullptr);
    ~TFrmMain() override;

    // Event handlers, under the names the panel's documentation uses.
    void FormCreate();
    void FormDestroy();
    void TimerTimer();
    void CbxTalkChange();
    void UDbasClick();
    void UDmidClick();
    void ButtZeroBassClick();
    void ButtZeroMidClick();
    void ButtMuteBasClick();
    void ButtMuteMidClick();
    void ButtClrClipsBClick();
    void ButtClrClipsMTClick();
    void ButtStoreClick();

    void LoadSettings();
    void SaveSettings();

    PanelState& State() { return state_; }
    const PanelState& State() const { return state_; }
    bool IsTalking() const { return serial_.IsOpen(); }
    QTimer& Timer() { return timer_; }

private:
    void WireHandlers();
    void ConnectLink();
    void DisconnectLink();
    void ShowStatus(const StatusView& view);
    void ShowMessage(const QString& text);

    std::unique_ptr<Ui::FrmMain> ui_;
    ErrorReport& report_;
    PanelState state_;
    SerialPort serial_;
    QTimer timer_;
    bool linkBusy_ = false;
    // The settings file could not be read: it is kept aside before the save replaces it.
    bool settingsLoadFailed_ = false;
};

// The window, reachable while it exists (null before and after).
extern TFrmMain* FrmMain;

} // namespace kzd

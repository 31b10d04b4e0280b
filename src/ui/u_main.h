#pragma once

#include "error_report.h"
#include "link/panel_state.h"
#include "link/serial_port.h"
#include "link/status_view.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <string>

class QLabel;

namespace Ui {
class FrmMain;
}

namespace kzd {

class PortCompletions;
class SettingsSession;
struct Settings;

// The panel's one window. It wires the controls to the board link and writes what the
// link returns; frames, formats, the port and the settings file live elsewhere.
class TFrmMain : public QWidget {
    Q_OBJECT

public:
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

    // Where the port box looks for the serial devices it offers: "" (the default) for
    // the machine's own /dev, or the root of a fake tree.
    void SetDeviceRoot(std::string root);

private:
    // The bass and the mid/treble channel have the same controls and bookkeeping, one set
    // each; their handlers differ only in the channel they pass on.
    enum class Channel { Bass, Mid };
    struct ChannelParts;
    ChannelParts PartsOf(Channel channel);
    // The level follows the spinner; the read-out and the session follow the level.
    void LevelClick(Channel channel);
    // The spinner to 0 dB, then as a spinner step.
    void ZeroClick(Channel channel);
    // The spinner to the bottom or back to the kept level, then as a spinner step.
    void MuteClick(Channel channel);

    void WireHandlers();
    void ConnectLink();
    void DisconnectLink();
    void ShowStatus(const StatusView& view);
    void ShowIndicators(const IndicatorColors& colors);
    // A failed open: the indicators as for a board that is not there.
    void ShowNoBoard();
    // The box of a failed open; `details` go under the text.
    void ShowMessage(const QString& text, const QString& details = {});
    // The port box's text as the bytes the port and the settings file get.
    std::string PortNameBytes() const;
    // What the save would write now, for an ending that skips the window's own save.
    void KeepSessionCurrent();
    SettingsSession& Session();

    std::unique_ptr<Ui::FrmMain> ui_;
    ErrorReport& report_;
    PanelState state_;
    SerialPort serial_;
    QTimer timer_;
    PortCompletions* portCompletions_ = nullptr;
    // The indicator labels, as kIndicators has them.
    std::array<QLabel*, kIndicatorCount> indicators_{};
    SilentBoardWatch silentBoard_;
    bool linkBusy_ = false;
    std::shared_ptr<SettingsSession> settings_;
    // The loaded port path's own bytes and the text the box shows for them: a path that
    // is not valid UTF-8 has no exact text, so the bytes are used while the box still
    // shows what the load put there.
    struct LoadedPort {
        std::string Bytes;
        QString Shown;
    };
    std::optional<LoadedPort> loadedPort_;
};

// The window, reachable while it exists (null before and after).
extern TFrmMain* FrmMain;

} // namespace kzd

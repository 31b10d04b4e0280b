#pragma once

#include <QString>
#include <exception>
#include <functional>
#include <utility>

class QWidget;

namespace kzd {

// Where an error that escapes a handler goes. While the program starts or its event
// loop runs, a modal box shows the message with the choice to ignore it or to end the
// program; once the loop has stopped, the report is written to standard error.
class ErrorReport {
public:
    enum class Phase { Starting, Running, Ending };

    // How the operator answers the box. Tests replace it; the default shows the box.
    using Prompt = std::function<bool(const QString& message)>; // true: end the program

    ErrorReport();

    void SetPhase(Phase phase) { phase_ = phase; }
    void SetPrompt(Prompt prompt) { prompt_ = std::move(prompt); }
    void SetParent(QWidget* parent) { parent_ = parent; }

    // True once the operator chose to end the program.
    bool EndRequested() const { return endRequested_; }

    // Runs `body`; an exception that leaves it is reported. Returns false when it failed.
    template <typename Body> bool Run(Body&& body) noexcept {
        try {
            std::forward<Body>(body)();
            return true;
        } catch (const std::exception& error) {
            Report(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            Report(QStringLiteral("Unknown error"));
        }
        return false;
    }

    // Wraps a handler for connect(): what it throws never reaches Qt's signal machinery.
    template <typename Handler> auto Guard(Handler handler) {
        return [this, handler](auto&&...) { Run(handler); };
    }

    void Report(const QString& message);

    // A line for whoever started the program, on standard error.
    static void Note(const QString& message);

    // The box the operator sees by default.
    static bool AskToEnd(QWidget* parent, const QString& message);

private:
    Phase phase_ = Phase::Starting;
    Prompt prompt_;
    QWidget* parent_ = nullptr;
    bool endRequested_ = false;
    bool reporting_ = false;
};

} // namespace kzd

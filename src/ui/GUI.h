// The main window: the compose form and the composition job behind it.
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <string>
#include <thread>

#include "compose_types.h"
#include "message.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QWidget;

// The two numeric fields of the form, each with its own range and messages.
enum class FieldKind { speech_rate, volume };

// The form as it stood when "音频合成" was pressed; the job works on nothing else.
struct FormValues {
    std::string appkey;
    std::string token;
    std::string speech_rate;  // as typed
    std::string volume;       // as typed
    std::string text;
    std::string format;
    std::string voice_name;   // display name
};

class MainUi : public QMainWindow {
    Q_OBJECT
public:
    explicit MainUi(synthesis::ClientConfig config = synthesis::ClientConfig::from_build_settings(),
                    QWidget* parent = nullptr);
    ~MainUi() override;

    // "success", or the message to show for the field's text.
    static std::string check_format(const std::string& text, FieldKind kind);
    // The base file name of a composition made now, or at `moment`.
    static std::string get_now_time();
    static std::string get_now_time(const QDateTime& moment);

    // Waits for a composition still running and for its last relay, so that neither outlives
    // the window; called once the event loop has ended.
    void wait_for_job();

public slots:
    void start_compose();
    void open_test_voice_url();
    void warning_box(const QString& field);
    void warning_box_kong(const QString& text);

public:
    // The compose panel.
    QWidget* right_widget = nullptr;
    QGridLayout* right_layout = nullptr;
    QLabel* right_arg_label = nullptr;
    QWidget* right_arg1_widget = nullptr;
    QGridLayout* right_arg1_layout = nullptr;
    QWidget* right_arg11_widget = nullptr;
    QGridLayout* right_arg11_layout = nullptr;
    QLabel* appkey_icon = nullptr;
    QLineEdit* right_bar_widget_appkey_input = nullptr;
    QWidget* right_arg12_widget = nullptr;
    QGridLayout* right_arg12_layout = nullptr;
    QLabel* token_icon = nullptr;
    QLineEdit* right_bar_widget_token_input = nullptr;
    QWidget* right_arg2_widget = nullptr;
    QGridLayout* right_arg2_layout = nullptr;
    QLabel* text_icon = nullptr;
    QTextEdit* right_bar_widget_text_input = nullptr;
    QWidget* right_arg3_widget = nullptr;
    QGridLayout* right_arg3_layout = nullptr;
    QWidget* right_arg31_widget = nullptr;
    QGridLayout* right_arg31_layout = nullptr;
    QLabel* speech_rate_icon = nullptr;
    QLineEdit* right_bar_widget_speech_rate_input = nullptr;
    QWidget* right_arg32_widget = nullptr;
    QGridLayout* right_arg32_layout = nullptr;
    QLabel* format_icon = nullptr;
    QComboBox* right_bar_widget_format_input = nullptr;
    QWidget* right_arg33_widget = nullptr;
    QGridLayout* right_arg33_layout = nullptr;
    QLabel* volume_icon = nullptr;
    QLineEdit* right_bar_widget_volume_input = nullptr;
    QWidget* right_arg4_widget = nullptr;
    QGridLayout* right_arg4_layout = nullptr;
    QWidget* right_arg41_widget = nullptr;
    QGridLayout* right_arg41_layout = nullptr;
    QLabel* voice_icon = nullptr;
    QComboBox* right_bar_widget_voice_input = nullptr;
    QWidget* right_arg42_widget = nullptr;
    QGridLayout* right_arg42_layout = nullptr;
    QPushButton* test_voice_button = nullptr;
    QPushButton* compose_voice_button = nullptr;

private:
    void init_ui();
    void create_compose_panel();
    void build_compose_form();
    void apply_compose_style_sheets();

    FormValues take_form_values() const;
    void compose(const FormValues& values);
    void compose_checked(const FormValues& values);
    void compose_voice_(const synthesis::ComposeParams& params);
    void relay_dialog(void (MainUi::*dialog)(const QString&), const std::string& text);

    synthesis::ClientConfig config_;
    std::thread thread;            // the latest compose job
    QPointer<::message> message;  // the latest relay
};

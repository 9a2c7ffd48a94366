// The main window: a frameless shell with a left navigation panel, the compose form and the
// composition jobs behind it, the five information panels, and the last-settings file. The cost
// line, the result row, the batch panel and the AccessKey control are widgets of their own that
// know nothing of the window: it hands them what they show and hears from them by their signals.
//
// Names kept on purpose, because style sheets, tests and the run log select or show them:
//   right_widget_shuoming  usage panel (说明)        right_widget_xiazai  download panel (下载)
//   right_widget_fankui    feedback panel (反馈)     right_widget_guanyu  about panel (关于)
//   right_widget_wenti     problems panel (问题)
//   warning_box_kong       the dialog that shows a text as it is (空: with no "未填写" before it)
//   open_xaizai_file       opens the download folder (spelled so, not xiazai)
//   ..._lable              object names of labels ("lable", not "label"), as the style sheets spell them
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access_key_control.h"
#include "batch_panel.h"
#include "compose_types.h"
#include "cost_line.h"
#include "form_checks.h"
#include "message.h"
#include "result_row.h"

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QWidget;

namespace synthesis {
class CompositionControl;
struct ItemOutcome;
struct ResultReport;
struct LastSettings;
struct Progress;
class TokenSource;
}  // namespace synthesis

using FieldKind = synthesis::FieldKind;
using FormValues = synthesis::FormValues;

class MainUi : public QMainWindow {
    Q_OBJECT
public:
    explicit MainUi(synthesis::ClientConfig config = synthesis::ClientConfig::from_build_settings(),
                    QWidget* parent = nullptr);
    ~MainUi() override;

    // Stores the form's values in ./voice_data.json; the reason when the file cannot be written.
    static std::optional<std::string> write_voice_info_json(const std::string& appkey, const std::string& token,
                                                            int speech_rate, int volume, const std::string& format,
                                                            const std::string& voice);

    // "success", or the message to show for the field's text.
    static std::string check_format(const std::string& text, FieldKind kind);
    // The base file name of a composition made now, or at `moment`.
    static std::string get_now_time();
    static std::string get_now_time(const QDateTime& moment);
    // What the progress bar says while a long-text task has been waiting for `waited`.
    static QString long_task_text(std::chrono::milliseconds waited);

    // Waits for a composition still running and for its last relay, so that neither outlives
    // the window; called once the event loop has ended.
    void wait_for_job();
    // How long a long-text task may still be polled once the window has closed.
    std::chrono::milliseconds closed_window_task_limit = std::chrono::minutes(10);

public slots:
    void start_compose();
    void cancel_compose();
    void open_test_voice_url();
    void warning_box(const QString& field);
    void warning_box_kong(const QString& text);
    // Texts from files: one is loaded into the text box, several are composed as a batch.
    void open_text_files();
    void load_text_files(const QStringList& paths);

    void pushButton_show_max_normal();
    void push_button_compose_clicked();
    void push_button_shuoming_clicked();
    void push_button_xiazai_clicked();
    void push_button_fankui_clicked();
    void push_button_guanyu_clicked();
    void push_button_wenti_clicked();
    void open_xaizai_file();

public:
    // The shell.
    QWidget* main_widget = nullptr;
    QGridLayout* main_layout = nullptr;
    QWidget* left_widget = nullptr;
    QGridLayout* left_layout = nullptr;
    QPushButton* left_mini = nullptr;
    QPushButton* left_visit = nullptr;
    QPushButton* left_close = nullptr;
    QPushButton* left_label_1 = nullptr;
    QPushButton* left_label_2 = nullptr;
    QPushButton* left_button_1 = nullptr;
    QPushButton* left_button_2 = nullptr;
    QPushButton* left_button_3 = nullptr;
    QPushButton* left_button_4 = nullptr;
    QPushButton* left_button_5 = nullptr;
    QPushButton* left_button_6 = nullptr;

    // The information panels.
    QWidget* right_widget_shuoming = nullptr;
    QGridLayout* right_layout_shuoming = nullptr;
    QLabel* shuoming_text = nullptr;
    QWidget* right_widget_xiazai = nullptr;
    QGridLayout* right_layout_xiazai = nullptr;
    QPushButton* xiazai_button = nullptr;
    QWidget* right_widget_fankui = nullptr;
    QGridLayout* right_layout_fankui = nullptr;
    QLabel* fankui_text = nullptr;
    QWidget* right_widget_guanyu = nullptr;
    QGridLayout* right_layout_guanyu = nullptr;
    QLabel* guanyu_text = nullptr;
    QWidget* right_widget_wenti = nullptr;
    QGridLayout* right_layout_wenti = nullptr;
    QLabel* wenti_text = nullptr;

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
    QCheckBox* compose_subtitles_check = nullptr;   // "生成字幕", remembered in the program's preferences
    AccessKeyControl* access_key_button = nullptr;  // beside the token field
    // The progress row, shown only while a composition runs.
    QWidget* right_arg5_widget = nullptr;
    QGridLayout* right_arg5_layout = nullptr;
    QProgressBar* compose_progress_bar = nullptr;
    QPushButton* cancel_compose_button = nullptr;
    // The last composition's file, or a long text left unfinished.
    ResultRow* result_row = nullptr;
    // Texts from files: the button and the cost line under the text box, the batch below them.
    QPushButton* open_text_button = nullptr;
    CostLine* text_cost_label = nullptr;
    BatchPanel* batch_panel = nullptr;

protected:
    // Dragging the window by any empty area, with any mouse button.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Closing while a composition runs asks first whether to wait for it, cancel it or stay.
    void closeEvent(QCloseEvent* event) override;
    // A settings file too large to read is told of once the window shows, before a composition replaces it.
    void showEvent(QShowEvent* event) override;

private:
    void init_ui();
    void create_main_widget();
    void create_left_and_compose_panels();
    void create_window_buttons();
    void create_navigation_buttons();
    void place_left_panel_widgets();
    void fix_window_button_sizes();
    void name_styled_widgets();
    void apply_style_sheets();
    QString shell_style_rules() const;
    void make_frameless_and_translucent();
    void show_only(QWidget* panel);
    void set_up_keyboard();

    void create_compose_panel();
    void build_compose_form();
    void build_progress_row();
    void build_result_row();
    QString compose_style_rules() const;

    void build_info_panels();
    void add_info_panel(QWidget*& panel, QGridLayout*& layout, const QString& name);
    QString info_panel_style_rules() const;

    void get_last_voice_info();
    QString settings_notice_;  // what the user is told of the settings file when the window shows
    void apply_settings(const synthesis::LastSettings& settings);

    FormValues take_form_values() const;

    // A job on a thread of its own with the form's values as taken at its start: the checks they
    // pass first, then the body with the checked values. `failure` begins what the user is told
    // of a failure that no step handles.
    using Checks = std::optional<synthesis::Refusal> (*)(const FormValues&);
    using JobBody = std::function<void(const FormValues&, synthesis::CompositionControl&, synthesis::TokenSource*)>;
    struct Job {
        Checks checks;
        JobBody body;
        std::string failure;
    };
    void start_job(const Job& job);
    void start_resume(const std::filesystem::path& job);
    void start_batch(const QStringList& paths);

    // job thread: touches no widget; reaches the window only by relay or queued call
    void run_job(const Job& job, FormValues values, synthesis::CompositionControl& control,
                 synthesis::TokenSource* token_source);
    bool passes_checks(FormValues& values, Checks checks, synthesis::TokenSource* token_source);
    // The token from the AccessKey's `source` into `token`; false, after its dialog, without one.
    bool take_access_key_token(synthesis::TokenSource& source, std::string& token);
    void compose(const FormValues& values, synthesis::CompositionControl& control,
                 synthesis::TokenSource* token_source);
    // The typed text as a queue of one item; `values` give the settings stored before it is sent.
    void compose_voice_(const synthesis::ComposeParams& params, const FormValues& values,
                        synthesis::CompositionControl& control);
    // Goes on with the unfinished long text of `job`, with the form's appkey and token.
    void resume(const std::filesystem::path& job, const FormValues& values, synthesis::CompositionControl& control,
                synthesis::TokenSource* token_source);
    void compose_batch(const std::vector<std::string>& paths, const FormValues& values,
                       synthesis::CompositionControl& control, synthesis::TokenSource* token_source);
    bool store_settings(const FormValues& values, const synthesis::ComposeParams& params);
    void tell_report(const synthesis::ResultReport& report);
    void show_result_later(const synthesis::ComposeResult& result);
    void relay_dialog(void (MainUi::*dialog)(const QString&), const std::string& text);
    void relay_to_ui(std::function<void()> show);
    void relay_refusal(const synthesis::Refusal& refusal);
    // end of the job thread's members

    void show_job_running(bool running);
    // The user's answer to closing during a job: true closes, after a cancel when asked for.
    bool close_during_job();
    void show_job_ended();
    void show_progress_row(bool shown);
    void show_progress(const synthesis::Progress& progress);
    void show_busy(const QString& text);
    void show_finished_chunk(std::size_t finished, std::size_t total);
    std::shared_ptr<synthesis::CompositionControl> new_composition_control();

    bool job_running_ = false;  // from the press until the job's end is shown
    bool dragging = false;      // from a press on the window until its release
    QPoint drag_offset;         // the press position relative to the window's top-left corner

    synthesis::ClientConfig config_;
    std::thread thread;           // the latest compose job
    QPointer<::message> message;  // the latest relay
    // The latest job's progress and cancel; the job holds a copy, so it lives as long as either.
    std::shared_ptr<synthesis::CompositionControl> control_;

    // Texts from files, and a batch of files.
    void build_text_file_widgets();
    QString text_file_style_rules() const;
    void load_text_file(const QString& path);
    void show_batch_item_started(std::size_t index);
    void show_batch_item_finished(std::size_t index, const synthesis::ItemOutcome& outcome);
    void stop_batch_after_current();
    std::atomic<bool> batch_stop_{false};  // the window closed: no file after the current one
};

// The last-settings file on the window's side: the job stores the form's values, and a new
// window fills its form from them. The file's form and its safe writing live in the store.
#include <QComboBox>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>

#include <filesystem>
#include <system_error>
#include <utility>

#include "GUI.h"
#include "settings_store.h"

namespace {

// The store reads no settings file larger than this; the next composition writes the form's
// settings over such a file, and what it held is gone.
constexpr std::uintmax_t largest_read_settings = 1 << 20;

bool too_large_to_read(const synthesis::LastSettings& settings)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(synthesis::settings_path, error);
    return settings.found && !settings.problems.empty() && !error && size > largest_read_settings;
}

void select_item(QComboBox* box, const std::string& text)
{
    const int index = box->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        box->setCurrentIndex(index);
}

}  // namespace

std::optional<std::string> MainUi::write_voice_info_json(const std::string& appkey, const std::string& token,
                                                         int speech_rate, int volume, const std::string& format,
                                                         const std::string& voice)
{
    return synthesis::write_settings_file({appkey, token, speech_rate, volume, format, voice});
}

void MainUi::get_last_voice_info()
{
    const synthesis::LastSettings settings = synthesis::read_settings_file();
    apply_settings(settings);
    synthesis::log_settings_read(settings);
    if (too_large_to_read(settings))
        settings_notice_ = QStringLiteral("设置文件voice_data.json大于1 MB，无法读取，已使用默认设置；"
                                          "下次音频合成时将用新的设置替换它");
}

// The notice waits for the window, so that it stands in front of it, and comes once.
void MainUi::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (settings_notice_.isEmpty())
        return;
    QTimer::singleShot(0, this,
                       [this, notice = std::exchange(settings_notice_, QString())] { warning_box_kong(notice); });
}

// Applies every member the file offered, in the form's order; the others keep their defaults.
void MainUi::apply_settings(const synthesis::LastSettings& settings)
{
    const std::pair<const std::optional<std::string>&, QLineEdit*> entries[] = {
        {settings.appkey, right_bar_widget_appkey_input},
        {settings.token, right_bar_widget_token_input},
        {settings.speech_rate, right_bar_widget_speech_rate_input},
        {settings.volume, right_bar_widget_volume_input},
    };
    for (const auto& [value, entry] : entries)
        if (value)
            entry->setText(QString::fromStdString(*value));
    const std::pair<const std::optional<std::string>&, QComboBox*> boxes[] = {
        {settings.format, right_bar_widget_format_input},
        {settings.voice, right_bar_widget_voice_input},
    };
    for (const auto& [value, box] : boxes)
        if (value)
            select_item(box, *value);
}

// The last-settings file on the window's side: the job stores the form's values, and a new
// window fills its form from them. The file's form and its safe writing live in the store.
#include <QComboBox>
#include <QLineEdit>

#include "GUI.h"
#include "settings_store.h"

namespace {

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

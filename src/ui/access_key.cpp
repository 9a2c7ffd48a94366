// The AccessKey of the compose form: the button beside the token field, its dialog, where the
// key is kept, and the token a composition takes from it.
#include <QLineEdit>
#include <QPushButton>

#include "GUI.h"
#include "access_key_dialog.h"
#include "access_key_store.h"
#include "grid_cells.h"
#include "icon_font.h"
#include "run_log.h"
#include "style_sheets.h"
#include "token_source.h"

void MainUi::build_access_key_button()
{
    access_key_button = place(right_arg12_layout, new QPushButton, {1, 8, 1, 1});
    access_key_button->setIcon(fa::icon(QStringLiteral("fa.key"), Qt::white));
    access_key_button->setToolTip(QStringLiteral("用 AccessKey 自动获取 token"));
    connect(access_key_button, &QPushButton::clicked, this, &MainUi::open_access_key_dialog);

    access_key_store_ = new AccessKeyStore(this);
    connect(access_key_store_, &AccessKeyStore::loaded, this, [this](const synthesis::AccessKey& key, bool keyring) {
        keyring_ = keyring;
        // A key the user gave meanwhile stays.
        if (!token_source_)
            use_access_key(key);
    });
    connect(access_key_store_, &AccessKeyStore::saved, this, [this](bool keyring) {
        // The dialog promised the keyring; say so when it was not there after all.
        if (keyring_ && !keyring && token_source_)
            warning_box_kong(AccessKeyDialog::session_only_note());
        keyring_ = keyring;
    });
    access_key_store_->load();
}

QString MainUi::access_key_style_rules() const
{
    return sheets::blue_button(access_key_button->objectName(), 25, 25);
}

void MainUi::open_access_key_dialog()
{
    const synthesis::AccessKey held = token_source_ ? token_source_->access_key() : synthesis::AccessKey{};
    auto* dialog = new AccessKeyDialog(held, keyring_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, held](int outcome) {
        if (outcome == QDialog::Rejected)
            return;
        const synthesis::AccessKey key =
            outcome == AccessKeyDialog::forget ? synthesis::AccessKey{} : dialog->access_key();
        if (key == held)
            return;  // the held token stays good
        use_access_key(key);
        access_key_store_->save(key);
    });
    dialog->open();
}

// An empty key ends the use of an AccessKey: the token field is the only source again.
void MainUi::use_access_key(const synthesis::AccessKey& key)
{
    token_source_ = key.given() ? std::make_shared<synthesis::TokenSource>(key) : nullptr;
    right_bar_widget_token_input->setPlaceholderText(key.given() ? QStringLiteral("由AccessKey自动获取")
                                                                 : QStringLiteral("输入token"));
}

bool MainUi::take_access_key_token(synthesis::TokenSource& source, std::string& token)
{
    const synthesis::TokenAnswer answer = source.token(config_);
    if (!answer.token) {
        const std::string text = "用 AccessKey 获取 token 失败：" + answer.failure;
        relay_dialog(&MainUi::warning_box_kong, text);
        run_log::warning(text);
        return false;
    }
    run_log::info("token 由 AccessKey 获取");
    token = answer.token->id;
    QMetaObject::invokeMethod(
        this, [this, shown = QString::fromStdString(token)] { right_bar_widget_token_input->setText(shown); },
        Qt::QueuedConnection);
    return true;
}

#include "access_key_control.h"

#include <QLineEdit>

#include "access_key_dialog.h"
#include "access_key_store.h"
#include "icon_font.h"
#include "style_sheets.h"
#include "token_source.h"

AccessKeyControl::AccessKeyControl(QLineEdit* token_input, QWidget* parent)
    : QPushButton(parent), token_input_(token_input), store_(new AccessKeyStore(this))
{
    setObjectName(QStringLiteral("access_key_button"));
    setIcon(fa::icon(QStringLiteral("fa.key"), Qt::white));
    setToolTip(QStringLiteral("用 AccessKey 自动获取 token"));
    connect(this, &QPushButton::clicked, this, &AccessKeyControl::open_dialog);
    connect(store_, &AccessKeyStore::loaded, this, &AccessKeyControl::take_loaded);
    connect(store_, &AccessKeyStore::saved, this, &AccessKeyControl::take_saved);
    store_->load();
}

QString AccessKeyControl::style_rules() const
{
    return sheets::blue_button(objectName(), 25, 25);
}

void AccessKeyControl::open_dialog()
{
    const synthesis::AccessKey held = token_source_ ? token_source_->access_key() : synthesis::AccessKey{};
    auto* dialog = new AccessKeyDialog(held, keyring_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog, held](int outcome) {
        if (outcome == QDialog::Rejected)
            return;
        const synthesis::AccessKey key =
            outcome == AccessKeyDialog::forget ? synthesis::AccessKey{} : dialog->access_key();
        if (key == held)
            return;  // the held token stays good
        use_access_key(key);
        store_->save(key);
    });
    dialog->open();
}

void AccessKeyControl::take_loaded(const synthesis::AccessKey& key, bool keyring)
{
    keyring_ = keyring;
    // A key the user gave meanwhile stays.
    if (!token_source_)
        use_access_key(key);
}

void AccessKeyControl::take_saved(bool keyring)
{
    // The dialog promised the keyring; say so when it was not there after all.
    if (keyring_ && !keyring && token_source_)
        emit warning(AccessKeyDialog::session_only_note());
    keyring_ = keyring;
}

// An empty key ends the use of an AccessKey: the token field is the only source again.
void AccessKeyControl::use_access_key(const synthesis::AccessKey& key)
{
    token_source_ = key.given() ? std::make_shared<synthesis::TokenSource>(key) : nullptr;
    token_input_->setPlaceholderText(key.given() ? QStringLiteral("由AccessKey自动获取") : QStringLiteral("输入token"));
}

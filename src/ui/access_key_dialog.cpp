#include "access_key_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString storage_text(bool keyring)
{
    if (keyring)
        return QStringLiteral("AccessKey 保存在系统密钥环中，不写入 voice_data.json。"
                              "填写后每次合成前自动获取 token，无需再粘贴。");
    return AccessKeyDialog::session_only_note() + QStringLiteral("。");
}

}  // namespace

QString AccessKeyDialog::session_only_note()
{
    return QStringLiteral("未找到系统密钥环：AccessKey 只保存在内存中，关闭程序后需要重新填写");
}

AccessKeyDialog::AccessKeyDialog(const synthesis::AccessKey& held, bool keyring, QWidget* parent)
    : QDialog(parent), held_(held)
{
    setWindowTitle(QStringLiteral("用 AccessKey 自动获取 token"));
    id_input = new QLineEdit(QString::fromStdString(held.id));
    id_input->setPlaceholderText(QStringLiteral("输入AccessKey ID"));
    secret_input = new QLineEdit;
    secret_input->setEchoMode(QLineEdit::Password);
    secret_input->setPlaceholderText(held.given() ? QStringLiteral("已保存，留空则不变")
                                                  : QStringLiteral("输入AccessKey Secret"));
    storage_note = new QLabel(storage_text(keyring));
    storage_note->setWordWrap(true);

    auto* buttons = new QDialogButtonBox;
    save_button = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    if (held.given()) {
        forget_button = buttons->addButton(QStringLiteral("不再使用 AccessKey"), QDialogButtonBox::DestructiveRole);
        connect(forget_button, &QPushButton::clicked, this, [this] { done(forget); });
    }
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* fields = new QFormLayout;
    fields->addRow(QStringLiteral("AccessKey ID"), id_input);
    fields->addRow(QStringLiteral("AccessKey Secret"), secret_input);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(storage_note);
    layout->addWidget(buttons);

    connect(id_input, &QLineEdit::textChanged, this, &AccessKeyDialog::enable_save);
    connect(secret_input, &QLineEdit::textChanged, this, &AccessKeyDialog::enable_save);
    enable_save();
}

synthesis::AccessKey AccessKeyDialog::access_key() const
{
    const std::string id = id_input->text().trimmed().toStdString();
    const std::string secret = secret_input->text().trimmed().toStdString();
    if (secret.empty() && id == held_.id)
        return held_;
    return {id, secret};
}

// A new ID needs its own Secret.
void AccessKeyDialog::enable_save()
{
    save_button->setEnabled(access_key().given());
}

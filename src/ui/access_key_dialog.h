// "用 AccessKey 自动获取 token": the AccessKey ID and Secret, and where the window keeps them.
#pragma once

#include <QDialog>

#include "create_token.h"

class QLabel;
class QLineEdit;
class QPushButton;

class AccessKeyDialog : public QDialog {
    Q_OBJECT
public:
    // The dialog's results besides Accepted (use the key shown) and Rejected (change nothing).
    enum Outcome { forget = QDialog::Accepted + 1 };

    // `held` is the key in use, if any: its ID is shown, its Secret never is.
    AccessKeyDialog(const synthesis::AccessKey& held, bool keyring, QWidget* parent);

    // What the window tells when no keyring can keep the key.
    static QString session_only_note();

    // The key the user gave: a Secret left empty keeps the held one for the same ID.
    synthesis::AccessKey access_key() const;

    QLineEdit* id_input = nullptr;
    QLineEdit* secret_input = nullptr;
    QLabel* storage_note = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* forget_button = nullptr;  // only while a key is held

private:
    void enable_save();
    synthesis::AccessKey held_;
};

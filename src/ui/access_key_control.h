// The AccessKey of the compose form: the key button beside the token field, its dialog, where
// the key is kept, and the token source a composition takes its token from.
#pragma once

#include <QPushButton>

#include <memory>

class AccessKeyStore;
class QLineEdit;

namespace synthesis {
struct AccessKey;
class TokenSource;
}  // namespace synthesis

class AccessKeyControl : public QPushButton {
    Q_OBJECT
public:
    // `token_input` tells in its placeholder whether the token comes from the key.
    explicit AccessKeyControl(QLineEdit* token_input, QWidget* parent = nullptr);

    // The source of the key in use, none without a key; a job holds a copy of the one it started with.
    std::shared_ptr<synthesis::TokenSource> token_source() const { return token_source_; }
    QString style_rules() const;

signals:
    // For the window's warning box.
    void warning(const QString& text);

private:
    void open_dialog();
    void take_loaded(const synthesis::AccessKey& key, bool keyring);
    void take_saved(bool keyring);
    void use_access_key(const synthesis::AccessKey& key);

    QLineEdit* token_input_;
    AccessKeyStore* store_;
    std::shared_ptr<synthesis::TokenSource> token_source_;
    bool keyring_ = true;  // until the keyring is found missing
};

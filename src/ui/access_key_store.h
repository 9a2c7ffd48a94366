// Where the window keeps the user's AccessKey: in the desktop's keyring through the Secret
// Service, the ID beside the Secret in one entry, so the two are always written together; where
// no keyring answers, nowhere but in the window's memory, for this session only.
#pragma once

#include <QObject>

#include "create_token.h"

class AccessKeyStore : public QObject {
    Q_OBJECT
public:
    explicit AccessKeyStore(QObject* parent = nullptr);

    // Reads the keyring; `loaded` follows, with an empty key when none is kept there. When this
    // program has kept none there, the keyring is not opened and nothing follows.
    void load();
    // Keeps `key` in the keyring, or removes the entry for an empty key; `saved` follows.
    void save(const synthesis::AccessKey& key);
    // From load() until its answer.
    bool loading() const { return loading_; }

signals:
    // `keyring` tells whether a keyring answered at all.
    void loaded(const synthesis::AccessKey& key, bool keyring);
    void saved(bool keyring);

private:
    bool loading_ = false;
};

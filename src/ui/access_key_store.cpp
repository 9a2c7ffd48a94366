#include "access_key_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <qt5keychain/keychain.h>

#include "preferences.h"

namespace {

const QString keyring_service = QStringLiteral("Talvenir");
const QString keyring_entry = QStringLiteral("AccessKey");

// A missing entry is an answer of the keyring; every other failure means there is none to use.
bool keyring_answered(const QKeychain::Job& job)
{
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}

template <typename Job>
Job* keyring_job()
{
    auto* job = new Job(keyring_service);
    job->setKey(keyring_entry);
    job->setAutoDelete(true);
    // Never the plain-text file that the library falls back to on request.
    job->setInsecureFallback(false);
    return job;
}

QString entry_text(const synthesis::AccessKey& key)
{
    const QJsonObject entry{{QStringLiteral("AccessKeyId"), QString::fromStdString(key.id)},
                            {QStringLiteral("AccessKeySecret"), QString::fromStdString(key.secret)}};
    return QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact));
}

synthesis::AccessKey key_of(const QString& text)
{
    const QJsonObject entry = QJsonDocument::fromJson(text.toUtf8()).object();
    return {entry.value(QStringLiteral("AccessKeyId")).toString().toStdString(),
            entry.value(QStringLiteral("AccessKeySecret")).toString().toStdString()};
}

// Whether this program keeps a key in the keyring, noted beside its preferences, so that a start
// without one does not open the keyring (D-Bus, the Secret Service) at all. Unknown after an
// earlier version kept a key: the keyring is asked then, and its answer noted.
const QString kept_key = QStringLiteral("access_key/kept_in_keyring");

bool may_be_kept()
{
    return preferences().value(kept_key, true).toBool();
}

void note_kept(bool kept)
{
    preferences().setValue(kept_key, kept);
}

}  // namespace

AccessKeyStore::AccessKeyStore(QObject* parent) : QObject(parent) {}

void AccessKeyStore::load()
{
    if (!may_be_kept())
        return;
    auto* job = keyring_job<QKeychain::ReadPasswordJob>();
    loading_ = true;
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        loading_ = false;
        const bool found = job->error() == QKeychain::NoError;
        if (keyring_answered(*job))
            note_kept(found);
        emit loaded(found ? key_of(job->textData()) : synthesis::AccessKey{}, keyring_answered(*job));
    });
    job->start();
}

void AccessKeyStore::save(const synthesis::AccessKey& key)
{
    QKeychain::Job* job = nullptr;
    if (key.given()) {
        auto* write = keyring_job<QKeychain::WritePasswordJob>();
        write->setTextData(entry_text(key));
        job = write;
    } else {
        job = keyring_job<QKeychain::DeletePasswordJob>();
    }
    connect(job, &QKeychain::Job::finished, this, [this, job, kept = key.given()] {
        if (keyring_answered(*job))
            note_kept(kept && job->error() == QKeychain::NoError);
        emit saved(keyring_answered(*job));
    });
    job->start();
}

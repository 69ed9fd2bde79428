#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The recording page's "采集设置" dialog: the sampling interval (presets from
// 100 to 5,000 ms, or any whole number of milliseconds from 100 to 60,000 typed
// in) and the save folder of new recordings. While a recording runs the
// interval cannot change. Texts are translated in the context "LogPage".
class LogSettingsDialog : public QDialog
{
    Q_DECLARE_TR_FUNCTIONS(LogPage)

public:
    // Asks the user for an existing folder; an empty text when cancelled.
    using FolderChooser =
        std::function<QString(QWidget *parent, const QString &title, const QString &start)>;

    LogSettingsDialog(bool dark, int intervalMs, const QString &directory, bool recording,
                      QWidget *parent = nullptr);

    // The system's folder dialog unless replaced.
    void setFolderChooser(FolderChooser chooser);

    // After acceptance: the interval, and the folder with "/" separators.
    int intervalMs() const { return m_intervalMs; }
    QString directory() const { return m_directory; }

    // Parses a typed interval: "1,000 ms", "1000", "1000MS", "2 500 ms" are
    // 1000, 1000, 1000 and 2500; anything else, or a value outside
    // 100..60,000, gives -1.
    static int parseInterval(const QString &text);
    // "%1 ms" with the count written as in every other count of the page.
    static QString intervalText(int ms);

    void accept() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    enum ErrorKind { NoError = 0, IntervalInvalid = 1, FolderEmpty = 2 };

    void build();
    void applyStyle();
    void showError();
    void retranslateUi();
    void chooseFolder();

    bool m_dark = false;
    int m_intervalMs = 0;
    QString m_directory;
    bool m_recording = false;
    FolderChooser m_folderChooser;

    QLabel *m_topHint = nullptr;
    QLabel *m_intervalLabel = nullptr;
    QLabel *m_intervalHint = nullptr;
    QLabel *m_folderLabel = nullptr;
    QLabel *m_folderHint = nullptr;
    QComboBox *m_intervalBox = nullptr;
    QLineEdit *m_folderEdit = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    int m_errorKind = NoError;
};

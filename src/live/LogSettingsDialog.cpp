/*
 * Edits a sampling interval and a save folder and hands them back only on acceptance. The
 * constructor builds the widgets, and retranslateUi fills in the labels and button texts, then and
 * on each language change. Edits stay in the combo box and the line edit until accept has checked
 * them, so after a cancel the getters still give the values passed in. A failed check sets
 * m_errorKind, from which showError draws the message, and leaves the dialog open.
 */
#include "LogSettingsDialog.h"

#include "LogButtons.h"
#include "LogCountText.h"
#include "ThemeTokens.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// parseInterval enforces both limits, but retranslateUi and showError spell them out in their
// texts, so a new limit needs those strings changed too.
constexpr int kMinIntervalMs = 100;
constexpr int kMaxIntervalMs = 60000;
// Each preset has to lie within the limits above: a picked one goes through parseInterval like
// typed text and would otherwise be refused on saving.
constexpr int kPresets[] = {100, 200, 500, 1000, 2000, 5000};

} // namespace

// accept reads this text back through parseInterval, so besides digits it may only hold what is
// stripped there: ms in either case, commas, spaces and tabs.
QString LogSettingsDialog::intervalText(int ms)
{
    return tr("%1 ms").arg(logCountText(ms));
}

LogSettingsDialog::LogSettingsDialog(bool dark, int intervalMs, const QString &directory,
                                     bool recording, QWidget *parent)
    : QDialog(parent)
    , m_dark(dark)
    , m_intervalMs(intervalMs)
    , m_directory(directory)
    , m_recording(recording)
{
    setFolderChooser({});
    build();
    applyStyle();
}

void LogSettingsDialog::setFolderChooser(FolderChooser chooser)
{
    // Replacing an empty function here keeps m_folderChooser callable, which is why chooseFolder
    // calls it without a test.
    if (!chooser) {
        chooser = [](QWidget *parent, const QString &title, const QString &start) {
            return QFileDialog::getExistingDirectory(parent, title, start,
                                                     QFileDialog::ShowDirsOnly);
        };
    }
    m_folderChooser = std::move(chooser);
}

// Strips the unit and separators wherever they stand, then wants a plain decimal integer: "750 MS"
// gives 750, while "1.5", an empty text or a number too large for int fail in toInt. "50" converts
// but is below the minimum. No accepted value can be mistaken for the -1, as they start at 100.
int LogSettingsDialog::parseInterval(const QString &text)
{
    QString digits = text;
    digits.remove(QStringLiteral("ms"), Qt::CaseInsensitive);
    digits.remove(QLatin1Char(','));
    digits.remove(QLatin1Char(' '));
    digits.remove(QLatin1Char('\t'));
    bool ok = false;
    const int value = digits.toInt(&ok, 10);
    if (!ok || value < kMinIntervalMs || value > kMaxIntervalMs)
        return -1;
    return value;
}

void LogSettingsDialog::build()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    m_topHint = new QLabel(this);
    m_topHint->setObjectName(QStringLiteral("dialogHint"));
    layout->addWidget(m_topHint);

    auto *form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    form->setHorizontalSpacing(16);
    form->setVerticalSpacing(12);
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto *intervalField = new QWidget(this);
    auto *intervalLayout = new QVBoxLayout(intervalField);
    intervalLayout->setContentsMargins(0, 0, 0, 0);
    intervalLayout->setSpacing(6);
    m_intervalBox = new QComboBox(intervalField);
    m_intervalBox->setEditable(true);
    m_intervalBox->setInsertPolicy(QComboBox::NoInsert);
    for (int preset : kPresets)
        m_intervalBox->addItem(intervalText(preset));
    // Adding the first item to an empty box makes it current and puts its text in the editor, so
    // the actual interval is written after the loop. It need not be a preset.
    m_intervalBox->setEditText(intervalText(m_intervalMs));
    m_intervalBox->setEnabled(!m_recording);
    intervalLayout->addWidget(m_intervalBox);
    m_intervalHint = new QLabel(intervalField);
    m_intervalHint->setObjectName(QStringLiteral("dialogHint"));
    m_intervalHint->setWordWrap(true);
    intervalLayout->addWidget(m_intervalHint);
    m_intervalLabel = new QLabel(this);
    form->addRow(m_intervalLabel, intervalField);

    auto *folderField = new QWidget(this);
    auto *folderLayout = new QHBoxLayout(folderField);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(8);
    m_folderEdit = new QLineEdit(QDir::toNativeSeparators(m_directory), folderField);
    m_folderEdit->setReadOnly(true);
    m_folderEdit->setMinimumWidth(320);
    folderLayout->addWidget(m_folderEdit, 1);
    m_chooseButton = makeLogButton(QStringLiteral("secondaryButton"), folderField);
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { chooseFolder(); });
    folderLayout->addWidget(m_chooseButton);
    m_folderLabel = new QLabel(this);
    form->addRow(m_folderLabel, folderField);
    layout->addLayout(form);

    if (m_recording) {
        m_folderHint = new QLabel(this);
        m_folderHint->setObjectName(QStringLiteral("dialogHint"));
        m_folderHint->setWordWrap(true);
        layout->addWidget(m_folderHint);
    }

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch();
    m_cancelButton = makeLogButton(QStringLiteral("secondaryButton"), this);
    // With auto-default on, Cancel would become the default button on getting focus, and Enter
    // would press it instead of Save.
    m_cancelButton->setAutoDefault(false);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_cancelButton);
    m_saveButton = makeLogButton(QStringLiteral("primaryButton"), this);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    // Comes last because it writes to the labels and buttons created above; only m_folderHint,
    // which exists just while recording, is tested for null.
    retranslateUi();
}

void LogSettingsDialog::applyStyle()
{
    const ThemeTokens &tokens = ThemeTokens::instance();
    const bool dark = m_dark;
    // On focus the border grows from 1 to 2 px and the side padding shrinks from 8 to 7 px, so the
    // text stays 9 px from the edge and doesn't jump. The button rules are appended after arg has
    // run, so it doesn't look for placeholders in them.
    setStyleSheet(
        QStringLiteral(
            "QDialog { background: %1; }"
            "QLabel { color: %2; font-size: 14px; }"
            "QLabel#dialogHint { color: %3; font-size: 12px; }"
            "QLabel#errorLabel { color: %4; font-size: 12px; }"
            "QComboBox, QLineEdit { color: %2; background: %1; border: 1px solid %5; border-radius: 6px; padding: 0 8px; min-height: 30px; font-size: 14px; }"
            "QLineEdit:read-only { background: %6; }"
            "QComboBox:hover, QLineEdit:hover { border-color: %7; }"
            "QComboBox:focus, QLineEdit:focus { border: 2px solid %7; padding: 0 7px; }"
            "QComboBox:disabled { color: %8; background: %6; border-color: %5; }")
            .arg(tokens.surface(dark).name(), tokens.text(dark).name(),
                 tokens.textSecondary(dark).name(), tokens.errorText(dark).name(),
                 tokens.border(dark).name(), tokens.surfaceSunken(dark).name(),
                 tokens.accent(dark).name(), tokens.textDisabled(dark).name())
        + logButtonStyle(dark, 18));
}

// An empty result means the choice was cancelled, and the old folder stays. A new one goes only
// into the field; m_directory waits for accept.
void LogSettingsDialog::chooseFolder()
{
    const QString folder = m_folderChooser(this, tr("选择保存目录"), m_folderEdit->text());
    if (!folder.isEmpty())
        m_folderEdit->setText(QDir::toNativeSeparators(folder));
}

void LogSettingsDialog::accept()
{
    // While recording, the box is disabled and its text isn't parsed: the interval passed in is
    // kept as it came.
    int interval = m_intervalMs;
    if (!m_recording) {
        interval = parseInterval(m_intervalBox->currentText());
        if (interval < 0) {
            m_errorKind = IntervalInvalid;
            showError();
            return;
        }
    }
    const QString folder = m_folderEdit->text().trimmed();
    if (folder.isEmpty()) {
        m_errorKind = FolderEmpty;
        showError();
        return;
    }
    // Stored only once both checks have passed, so a refused folder doesn't leave a new interval
    // behind.
    m_intervalMs = interval;
    m_directory = QDir::fromNativeSeparators(folder);
    QDialog::accept();
}

// Works from m_errorKind rather than a passed text, so that retranslateUi can show the same error
// in a new language. With NoError, as on the first call from build, the label is emptied and
// hidden.
void LogSettingsDialog::showError()
{
    switch (m_errorKind) {
    case IntervalInvalid:
        m_errorLabel->setText(tr("无法保存：采样间隔需为 100–60,000 ms 的整数。请调整后重试。"));
        break;
    case FolderEmpty:
        m_errorLabel->setText(tr("无法保存：保存目录为空。请选择一个有写权限的文件夹。"));
        break;
    default:
        m_errorLabel->clear();
        m_errorLabel->hide();
        return;
    }
    m_errorLabel->show();
}

void LogSettingsDialog::retranslateUi()
{
    setWindowTitle(tr("采集设置"));
    m_topHint->setText(tr("采样值会按此间隔写入 CSV。"));
    m_intervalLabel->setText(tr("采样间隔"));
    m_intervalHint->setText(m_recording ? tr("记录中不可修改采样间隔，停止记录后可调整。")
                                        : tr("100–60,000 ms；可从预设选择或直接输入。"));
    m_folderLabel->setText(tr("保存目录"));
    if (m_folderHint)
        m_folderHint->setText(tr("保存目录的修改将在下次开始记录时生效。"));
    m_chooseButton->setText(tr("选择目录…"));
    m_cancelButton->setText(tr("取消"));
    m_saveButton->setText(tr("保存设置"));
    showError();
}

void LogSettingsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
}

/*
 * Builds and runs the output-device dialog. Ui_AudioSetupEditor lays out a fixed 400 by 120 white
 * form with an output list and OK and Cancel buttons, and AudioSetupEditor fills that list from an
 * AudioDeviceASFF holder. The one-argument constructor takes the process-wide holder only once
 * outputsComplete reports it. Otherwise it hands prepareOutputs a callback that fills the list
 * once the holder is complete. On OK the chosen row is selected on the holder, and the device is
 * opened with the class's buffer size and sample rate.
 */
#include "AudioSetupEditor.h"

#include "AudioDeviceASFF.h"

#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QMetaObject>
#include <QPalette>
#include <QTimer>

void Ui_AudioSetupEditor::setupUi(QDialog* AudioSetupEditor)
{
    // A name already set by the caller is kept.
    if (AudioSetupEditor->objectName().isEmpty())
        AudioSetupEditor->setObjectName(QString::fromUtf8("AudioSetupEditor"));
    AudioSetupEditor->setEnabled(true);
    AudioSetupEditor->resize(400, 120);
    // The fixed policy and the equal minimum and maximum sizes keep the dialog from being resized.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(AudioSetupEditor->sizePolicy().hasHeightForWidth());
    AudioSetupEditor->setSizePolicy(policy);
    AudioSetupEditor->setMinimumSize(QSize(400, 120));
    AudioSetupEditor->setMaximumSize(QSize(400, 120));
    QPalette palette;
    const QBrush white(QColor(255, 255, 255, 255), Qt::SolidPattern);
    // Base and Window are white in every color group, so the form looks the same when inactive or
    // disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Base, white);
        palette.setBrush(group, QPalette::Window, white);
    }
    AudioSetupEditor->setPalette(palette);
    QFont font;
    font.setFamily(QString::fromUtf8("Arial"));
    AudioSetupEditor->setFont(font);
    QIcon icon;
    icon.addFile(QString::fromUtf8(":/img/icon36.png"), QSize(), QIcon::Normal, QIcon::Off);
    AudioSetupEditor->setWindowIcon(icon);
    AudioSetupEditor->setAutoFillBackground(true);

    m_pCancelButton = new QPushButton(AudioSetupEditor);
    m_pCancelButton->setObjectName(QString::fromUtf8("m_pCancelButton"));
    m_pCancelButton->setGeometry(QRect(300, 90, 81, 23));
    m_pOkButton = new QPushButton(AudioSetupEditor);
    m_pOkButton->setObjectName(QString::fromUtf8("m_pOkButton"));
    m_pOkButton->setEnabled(true);
    m_pOkButton->setGeometry(QRect(200, 90, 81, 23));
    m_pOkButton->setDefault(false);
    m_pAudioOutputDeviceGroupBox = new QGroupBox(AudioSetupEditor);
    m_pAudioOutputDeviceGroupBox->setObjectName(QString::fromUtf8("m_pAudioOutputDeviceGroupBox"));
    m_pAudioOutputDeviceGroupBox->setGeometry(QRect(10, 20, 371, 61));
    m_pAudioOutBox = new QComboBox(m_pAudioOutputDeviceGroupBox);
    m_pAudioOutBox->setObjectName(QString::fromUtf8("m_pAudioOutBox"));
    m_pAudioOutBox->setGeometry(QRect(15, 20, 341, 22));
    // Tab moves from OK to Cancel, then to the list.
    QWidget::setTabOrder(m_pOkButton, m_pCancelButton);
    QWidget::setTabOrder(m_pCancelButton, m_pAudioOutBox);

    retranslateUi(AudioSetupEditor);
    QObject::connect(m_pCancelButton, SIGNAL(clicked()), AudioSetupEditor, SLOT(clickedCancel()));
    QObject::connect(m_pOkButton, SIGNAL(clicked()), AudioSetupEditor, SLOT(clickedOk()));
    QObject::connect(m_pAudioOutBox, SIGNAL(currentIndexChanged(int)), AudioSetupEditor,
                     SLOT(currentMidiOutBoxChanged(int)));
    // This also connects any slots named in the on_<object>_<signal> form; the class declares
    // none, so only the three explicit connections act.
    QMetaObject::connectSlotsByName(AudioSetupEditor);
}

void Ui_AudioSetupEditor::retranslateUi(QDialog*)
{
    m_pCancelButton->setText(QCoreApplication::translate("AudioSetupEditor", "Cancel", nullptr));
    m_pOkButton->setText(QCoreApplication::translate("AudioSetupEditor", "OK", nullptr));
    m_pAudioOutputDeviceGroupBox->setTitle(
        QCoreApplication::translate("AudioSetupEditor", "Audio Output Device", nullptr));
}

namespace {

// The holder once it has the whole list of outputs: the one it is made
// from first may hold the output in use alone.
QSharedPointer<AudioDeviceASFF> holderWithAllOutputs()
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    // Null both when no holder exists yet and when the existing one has not finished listing its
    // outputs.
    return holder && holder->outputsComplete() ? holder : nullptr;
}

}  // namespace

// The delegated constructor has already built the form and filled the list when the holder was
// complete, so this body only handles the incomplete case.
AudioSetupEditor::AudioSetupEditor(QWidget* parent) : AudioSetupEditor(parent, holderWithAllOutputs())
{
    if (m_holder)
        return;
    // The outputs are still being listed: the list shows once they all are
    // there (after the window has made the holder of them).
    const auto fill = [this] {
        // Does nothing once a holder is set, so running fill more than once cannot add the outputs
        // twice; it also does nothing while the holder is still incomplete.
        if (m_holder || !(m_holder = holderWithAllOutputs()))
            return;
        fillDeviceList();
    };
    // When prepareOutputs returns true, fill is also queued, so it runs once control is back in
    // the event loop.
    if (AudioDeviceASFF::prepareOutputs(this, fill))
        QTimer::singleShot(0, this, fill);
}

AudioSetupEditor::AudioSetupEditor(QWidget* parent, QSharedPointer<AudioDeviceASFF> holder)
    : QDialog(parent), m_holder(std::move(holder))
{
    setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    // Sets the fixed-size hint with a title, system menu and close button; no minimize or maximize
    // hints are set.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    for (QWidget* w : std::initializer_list<QWidget*> {m_pCancelButton, m_pOkButton,
                                                       m_pAudioOutputDeviceGroupBox, m_pAudioOutBox}) {
        QFont f = w->font();
        // Each widget gets a 12-pixel font in place of the size it took from the form's Arial
        // font.
        f.setPixelSize(12);
        w->setFont(f);
    }
    fillDeviceList();
}

void AudioSetupEditor::fillDeviceList()
{
    // Without a holder the list stays empty.
    if (!m_holder)
        return;
    int count = 0;
    // count starts at 0 and is filled through the out-parameter.
    m_holder->deviceCount(count);
    for (int i = 0; i < count; ++i) {
        QString name;
        m_holder->deviceName(i, name);
        m_pAudioOutBox->addItem(name);
    }
    // The holder's current selection appears preselected.
    m_pAudioOutBox->setCurrentIndex(m_holder->selectedDevice());
    qDebug().noquote() << QStringLiteral("audio setup lists %1 outputs, \"%2\" selected")
                              .arg(count)
                              .arg(m_pAudioOutBox->currentText());
}

void AudioSetupEditor::clickedCancel()
{
    reject();
}

void AudioSetupEditor::clickedOk()
{
    // Accepted first, so the dialog closes with an accepted result even when no device is opened
    // afterwards.
    accept();
    // An empty list leaves nothing to choose.
    const int index = m_pAudioOutBox->currentIndex();
    if (!m_holder || index < 0)
        return;
    // Rows were added in the holder's device order by fillDeviceList, so the row number is the
    // device index.
    m_holder->selectDevice(index);
    // Opened with 2048 frames per buffer at kSampleRate.
    m_holder->open(kBufferFrames, kSampleRate);
}

void AudioSetupEditor::currentMidiOutBoxChanged(int)
{ }

/*
 * Builds the left menu panel: four picture buttons, each wired to OnMenuCommand with its command
 * id, and the version label. OnMenuCommand makes the pressed button the only selected one and then
 * asks the page host, found through m_hostFinder, to show the matching page. Button and
 * PageForCommand are the two lookups from a command id. The constructor ends by issuing the status
 * command, so the status button starts selected even before any host exists.
 */
#include "shell/CMenuDlg.h"

#include "base/Language.h"
#include "base/Settings.h"
#include "controls/CTPage.h"
#include "controls/DialogUnits.h"
#include "shell/CChildDlg.h"
#include "shell/SkinPaths.h"
#include "shell/TranslateWindow.h"

CMenuDlg::CMenuDlg(QWidget* parent, std::function<CChildDlg*()> hostFinder)
    : CTDialog(parent, Kind::Child), m_hostFinder(std::move(hostFinder)) {
    setObjectName(QStringLiteral("menuPanel"));
    const DialogUnits& du = DialogUnits::Default();
    resize(du.Size(91, 324));

    // Geometry is in dialog units converted by du; the id is captured by value so each button
    // reports its own command.
    auto makeButton = [&](int id, int y) {
        auto* button = new CTButtonPicture(this);
        button->setObjectName(QStringLiteral("menuButton%1").arg(id));
        button->setGeometry(du.Rect(0, y, 90, 28));
        connect(button, &QPushButton::clicked, this, [this, id] { OnMenuCommand(id); });
        return button;
    };
    m_status = makeButton(kStatusButton, 0);
    m_parameter = makeButton(kParameterButton, 25);
    m_logo = makeButton(kLogoButton, 51);
    m_logo->hide(); // nothing in the program shows the logo page's button
    // It takes the logo button's place at 51 because the logo button stays hidden.
    m_history = makeButton(kHistoryButton, 51);
    m_version = new CTStatic(this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setGeometry(du.Rect(7, 306, 77, 9));
    m_version->setAlignment(Qt::AlignCenter);

    TranslateWindow(this);
    const SkinPaths& skin = Skin();
    SetBackgroundImage(skin.mainLeftBk);

    const AppSettings& settings = Settings();
    // Each caption is the English text handed to TranslateText; the two image paths come from the
    // current skin.
    const struct {
        CTButtonPicture* button;
        const char* caption;
        QString normal;
        QString down;
    } buttons[] = {
        {m_status, "Device status", skin.menuSearchNormal, skin.menuSearchDown},
        {m_parameter, "Device Modify Para ", skin.menuWirelessNormal, skin.menuWirelessDown},
        {m_logo, "Device Modify Logo", skin.menuWirelessNormal, skin.menuWirelessDown},
        {m_history, "History", skin.menuSearchNormal, skin.menuSearchDown},
    };
    for (const auto& b : buttons) {
        CTButtonPicture::SetupMenuButton(*b.button, TranslateText(QString::fromUtf8(b.caption)),
                                         settings);
        b.button->SetAlignment(CTButtonPicture::AlignCentre);
        b.button->SetButtonImages(b.normal, b.down, b.down, b.normal);
    }
    // If the host does not exist yet, only the selection changes here.
    OnMenuCommand(kStatusButton);

    m_version->SetupStaticFromSettings(settings);
    m_version->SetTextColor(settings.staticTextNumberColor);
    m_version->setText(QString::fromStdString(settings.versionText));
}

int CMenuDlg::PageForCommand(int commandId) {
    switch (commandId) {
    case kStatusButton:
        return CTPage::kStatusPage;
    case kParameterButton:
        return CTPage::kParameterPage;
    case kLogoButton:
        return CTPage::kLogoPage;
    case kHistoryButton:
        return CTPage::kHistoryPage;
    default:
        return 0;
    }
}

CTButtonPicture* CMenuDlg::Button(int commandId) const {
    switch (commandId) {
    case kStatusButton:
        return m_status;
    case kParameterButton:
        return m_parameter;
    case kLogoButton:
        return m_logo;
    case kHistoryButton:
        return m_history;
    default:
        return nullptr;
    }
}

void CMenuDlg::OnMenuCommand(int commandId) {
    CTButtonPicture* pressed = Button(commandId);
    if (!pressed)
        return;
    // Clearing all four first, including the hidden logo button, leaves at most the pressed one
    // selected.
    for (CTButtonPicture* b : {m_status, m_parameter, m_logo, m_history})
        b->SetSelected(false);
    pressed->SetSelected(true);
    // Without a finder or a host, the buttons still change but no page is switched.
    CChildDlg* host = m_hostFinder ? m_hostFinder() : nullptr;
    if (!host)
        return;
    // The command was already checked by Button, so PageForCommand cannot return 0 here.
    host->ShowPage(PageForCommand(commandId));
}

// The hidden logo button is enabled or disabled too; this does not make it visible.
void CMenuDlg::SetButtonsEnabled(bool enabled) {
    for (CTButtonPicture* b : {m_status, m_parameter, m_logo, m_history})
        b->setEnabled(enabled);
}

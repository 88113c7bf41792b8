-- Cindervale's menus: loads the look, the fonts and the layouts, and wires the windows
-- to the game's functions. It runs once while the game starts, before sound and the
-- network exist, so nothing here calls them at load time: only the handlers do.

local system = CEGUI.System:getSingleton()
local winMgr = CEGUI.WindowManager:getSingleton()
local logger = CEGUI.Logger:getSingleton()

CEGUI.SchemeManager:getSingleton():createFromFile("TaharezLook.scheme")
CEGUI.SchemeManager:getSingleton():createFromFile("Cindervale.scheme", "gui")
CEGUI.FontManager:getSingleton():createFromFile("FFB.font", "gui_fonts")
CEGUI.FontManager:getSingleton():createFromFile("Text.font", "gui_fonts")

local ctx = system:getDefaultGUIContext()
ctx:getMouseCursor():setDefaultImage("TaharezLook/MouseArrow")
ctx:setDefaultFont("Cindervale Text")

local root = winMgr:createWindow("DefaultWindow", "root")
root:setMousePassThroughEnabled(true)
for _, layout in ipairs({"MainMenu.layout", "GameHUD.layout", "FragList.layout", "Loadout.layout", "Download.layout"}) do
    root:addChild(winMgr:loadLayoutFromFile(layout))
end
ctx:setRootWindow(root)

-- A window by its path below the root; nil (and a log line) when the layout lacks it.
-- Each part is looked for by name below the one before, which never throws.
local function W(path)
    local w = root
    for part in string.gmatch(path, "[^/]+") do
        w = w:getChildRecursive(part)
        if w == nil then
            logger:logEvent("CindervaleMainMenu.lua: no window " .. path, CEGUI.Errors)
            return nil
        end
    end
    return w
end

local function subscribe(path, event, handler)
    local w = W(path)
    if w then
        w:subscribeEvent(event, handler)
    end
end

local function fillSelector(path, items)
    local w = W(path)
    if not w then
        return
    end
    local combo = CEGUI.toCombobox(w)
    for _, text in ipairs(items) do
        combo:addItem(CEGUI.createListboxTextItem(text))
    end
end

local function sliderValue(path)
    local w = W(path)
    if not w then
        return 0
    end
    return CEGUI.toSlider(w):getCurrentValue()
end

local function isSelected(path)
    local w = W(path)
    return w ~= nil and CEGUI.toToggleButton(w):isSelected()
end

-- The first selected item's text of a list, or "None".
local function selectedText(path)
    local w = W(path)
    if not w then
        return "None"
    end
    local item = CEGUI.toListbox(w):getFirstSelectedItem()
    if item == nil then
        return "None"
    end
    return item:getText()
end

-- ---- main menu and its panels ----------------------------------------------------

local PANELS = {
    JoinPanel = "MainMenuGUI/JoinPanel",
    HostPanel = "MainMenuGUI/HostPanel",
    OptionsPanel = "MainMenuGUI/OptionsPanel",
}

-- Slides one panel in and the other open ones out.
local function openPanel(name)
    playClick()
    for other, path in pairs(PANELS) do
        local w = W(path)
        if other ~= name and w and w:isVisible() then
            animateWin(other, -1)
        end
    end
    animateWin(name, 1)
end

local function closePanel(name)
    playClick()
    animateWin(name, -1)
end

function cvOpenJoin(args)
    openPanel("JoinPanel")
end
function cvOpenHost(args)
    openPanel("HostPanel")
end
function cvOpenOptions(args)
    openPanel("OptionsPanel")
end
function cvCloseJoin(args)
    closePanel("JoinPanel")
end
function cvCloseHost(args)
    closePanel("HostPanel")
end
function cvCloseOptions(args)
    closePanel("OptionsPanel")
end
function cvResume(args)
    playClick()
    cancel()
end
function cvQuit(args)
    playClick()
    quitGame()
end

subscribe("MainMenuGUI/MainMenu/JoinButton", "Clicked", "cvOpenJoin")
subscribe("MainMenuGUI/MainMenu/HostButton", "Clicked", "cvOpenHost")
subscribe("MainMenuGUI/MainMenu/OptionsButton", "Clicked", "cvOpenOptions")
subscribe("MainMenuGUI/MainMenu/ResumeButton", "Clicked", "cvResume")
subscribe("MainMenuGUI/MainMenu/QuitButton", "Clicked", "cvQuit")

-- ---- join ---------------------------------------------------------------------------

function cvConnect(args)
    playClick()
    local port = tonumber(getText("JoinPanel/HostPortField")) or 0
    joinGame(getText("JoinPanel/HostField"), port, getText("JoinPanel/PasswordField"))
end
function cvRefreshServers(args)
    playClick()
    refreshServers()
end
function cvPingServers(args)
    playClick()
    pingServers()
end
function cvServerSelected(args)
    updateSelectedServer()
end

subscribe("MainMenuGUI/JoinPanel/ConnectButton", "Clicked", "cvConnect")
subscribe("MainMenuGUI/JoinPanel/RefreshButton", "Clicked", "cvRefreshServers")
subscribe("MainMenuGUI/JoinPanel/PingButton", "Clicked", "cvPingServers")
subscribe("MainMenuGUI/JoinPanel/CloseButton", "Clicked", "cvCloseJoin")
subscribe("MainMenuGUI/JoinPanel/ServerList", "SelectionChanged", "cvServerSelected")
subscribe("MainMenuGUI/JoinPanel/ServerList", "MouseDoubleClick", "cvConnect")
subscribe("MainMenuGUI/JoinPanel/HostField", "TextAccepted", "cvConnect")
subscribe("MainMenuGUI/JoinPanel/HostPortField", "TextAccepted", "cvConnect")
subscribe("MainMenuGUI/JoinPanel/PasswordField", "TextAccepted", "cvConnect")

-- ---- host ---------------------------------------------------------------------------

function cvStartServer(args)
    playClick()
    local port = tonumber(getText("HostPanel/ServerPortField")) or 0
    hostGame(port, getText("HostPanel/PasswordField"))
end
function cvShowAdvanced(args)
    playClick()
    animateWin("AdvancedPanel", 1)
end
function cvHideAdvanced(args)
    playClick()
    animateWin("AdvancedPanel", -1)
end

subscribe("MainMenuGUI/HostPanel/StartButton", "Clicked", "cvStartServer")
subscribe("MainMenuGUI/HostPanel/CloseButton", "Clicked", "cvCloseHost")
subscribe("MainMenuGUI/HostPanel/AdvancedButton", "Clicked", "cvShowAdvanced")
subscribe("MainMenuGUI/HostPanel/AdvancedPanel/DoneButton", "Clicked", "cvHideAdvanced")

-- ---- options ------------------------------------------------------------------------

fillSelector("MainMenuGUI/OptionsPanel/ResolutionSelector",
             {"640x480", "800x600", "1024x768", "1280x720", "1280x1024", "1600x900", "1920x1080"})
fillSelector("MainMenuGUI/OptionsPanel/FSAASelector", {"Off", "2x", "4x", "8x"})
fillSelector("MainMenuGUI/OptionsPanel/AFSelector", {"Off", "2x", "4x", "8x", "16x"})
fillSelector("MainMenuGUI/OptionsPanel/ShadowQualitySelector", {"Off", "Low", "Medium", "High", "Very High"})

function cvApplyOptions(args)
    playClick()
    local port = tonumber(getText("OptionsPanel/ClientPortField")) or 0
    -- A sensitivity of nothing would leave the cursor unable to move.
    local sensitivity = math.max(1, sliderValue("MainMenuGUI/OptionsPanel/SensitivitySlider"))
    setClientInfo(port, isSelected("MainMenuGUI/OptionsPanel/CameraLagCheckbox"), sensitivity)
    setMasterVolume(sliderValue("MainMenuGUI/OptionsPanel/MasterVolumeSlider"))
    setEffectsVolume(sliderValue("MainMenuGUI/OptionsPanel/EffectsVolumeSlider"))
    changeMusicVolume(sliderValue("MainMenuGUI/OptionsPanel/MusicVolumeSlider"))
end
function cvMasterVolume(args)
    setMasterVolume(sliderValue("MainMenuGUI/OptionsPanel/MasterVolumeSlider"))
end
function cvEffectsVolume(args)
    setEffectsVolume(sliderValue("MainMenuGUI/OptionsPanel/EffectsVolumeSlider"))
end
function cvMusicVolume(args)
    changeMusicVolume(sliderValue("MainMenuGUI/OptionsPanel/MusicVolumeSlider"))
end

subscribe("MainMenuGUI/OptionsPanel/ApplyButton", "Clicked", "cvApplyOptions")
subscribe("MainMenuGUI/OptionsPanel/CloseButton", "Clicked", "cvCloseOptions")
subscribe("MainMenuGUI/OptionsPanel/MasterVolumeSlider", "ValueChanged", "cvMasterVolume")
subscribe("MainMenuGUI/OptionsPanel/EffectsVolumeSlider", "ValueChanged", "cvEffectsVolume")
subscribe("MainMenuGUI/OptionsPanel/MusicVolumeSlider", "ValueChanged", "cvMusicVolume")

-- ---- connection, master server and popups -----------------------------------------

function cvDisconnect(args)
    playClick()
    disconnect()
end
function cvMasterToggle(args)
    playClick()
    masterConnectToggle()
end
function cvWarningOk(args)
    playClick()
    local popup = W("MainMenuGUI/WarningPopup")
    -- "Abort" stands on the button while a connection is being made.
    if getText("MainMenuGUI/WarningPopup/WarningOkButton") == "Abort" then
        disconnect()
    end
    if popup then
        popup:setVisible(false)
    end
end
function cvLogin(args)
    playClick()
    local popup = W("MainMenuGUI/LoginPopup")
    if popup then
        popup:setVisible(false)
    end
    local user = getText("LoginPopup/UserNameField")
    local password = getText("LoginPopup/PasswordField")
    -- The password stays in no window once it is on its way.
    setText("LoginPopup/PasswordField", "")
    login(user, password)
end
function cvLoginCancel(args)
    playClick()
    local popup = W("MainMenuGUI/LoginPopup")
    if popup then
        popup:setVisible(false)
    end
end

subscribe("MainMenuGUI/ConnectedPanel/DisconnectButton", "Clicked", "cvDisconnect")
subscribe("MainMenuGUI/MasterPanel/LogButton", "Clicked", "cvMasterToggle")
subscribe("MainMenuGUI/WarningPopup/WarningOkButton", "Clicked", "cvWarningOk")
subscribe("MainMenuGUI/LoginPopup/BG/LoginButton", "Clicked", "cvLogin")
subscribe("MainMenuGUI/LoginPopup/BG/PasswordField", "TextAccepted", "cvLogin")
subscribe("MainMenuGUI/LoginPopup/BG/CancelButton", "Clicked", "cvLoginCancel")

-- ---- in the game: music and chat -----------------------------------------------------

function cvPrevSong(args)
    playClick()
    prevSong()
end
function cvStopMusic(args)
    playClick()
    stopMusic()
end
function cvPauseMusic(args)
    playClick()
    pauseMusic()
end
function cvPlayMusic(args)
    playClick()
    playMusic()
end
function cvNextSong(args)
    playClick()
    nextSong()
end
function cvAmpVolume(args)
    changeMusicVolume(sliderValue("GameGUI/AmpWindow/VolumeSlider"))
end
function cvSendMessage(args)
    sendMessage()
end

subscribe("GameGUI/AmpWindow/PrevButton", "Clicked", "cvPrevSong")
subscribe("GameGUI/AmpWindow/StopButton", "Clicked", "cvStopMusic")
subscribe("GameGUI/AmpWindow/PauseButton", "Clicked", "cvPauseMusic")
subscribe("GameGUI/AmpWindow/PlayButton", "Clicked", "cvPlayMusic")
subscribe("GameGUI/AmpWindow/NextButton", "Clicked", "cvNextSong")
subscribe("GameGUI/AmpWindow/VolumeSlider", "ValueChanged", "cvAmpVolume")
subscribe("GameGUI/MessageInput/InputField", "TextAccepted", "cvSendMessage")

-- ---- loadout --------------------------------------------------------------------------

-- The car of the selected tab; without tabs (offline) a local car.
local function selectedCar()
    local w = W("LoadoutGUI/CarTabs")
    if w then
        local tabs = CEGUI.toTabControl(w)
        if tabs:getTabCount() > 0 then
            return tabs:getTabContentsAtIndex(tabs:getSelectedTabIndex()):getText()
        end
    end
    local cars = W("MainMenuGUI/HostPanel/AdvancedPanel/CarsList")
    if cars then
        local list = CEGUI.toListbox(cars)
        if list:findItemWithText("Scout", nil) ~= nil or list:getItemCount() == 0 then
            return "Scout"
        end
        return list:getListboxItemFromIndex(0):getText()
    end
    return "Scout"
end

function cvConfirmLoadout(args)
    playClick()
    local cops = isSelected("LoadoutGUI/CopsButton")
    local family = cops and "Cop" or "Scavenger"
    local team = cops and "Cops" or "Scavengers"
    setCarInfo(family, selectedCar(), selectedText("LoadoutGUI/PrimaryWeaponList"),
               selectedText("LoadoutGUI/SecondaryWeaponList"), team, true)
end
function cvPrimaryChanged(args)
    changedSelectedWeapon(1)
end
function cvSecondaryChanged(args)
    changedSelectedWeapon(0)
end

subscribe("LoadoutGUI/ConfirmButton", "Clicked", "cvConfirmLoadout")
subscribe("LoadoutGUI/PrimaryWeaponList", "SelectionChanged", "cvPrimaryChanged")
subscribe("LoadoutGUI/SecondaryWeaponList", "SelectionChanged", "cvSecondaryChanged")

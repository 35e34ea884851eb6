#pragma once
#include <filesystem>

namespace wenmar::base {
class Loop;
class Defaults;
class Http;
}  // namespace wenmar::base

namespace wenmar::platform {

class App;
class Screens;
class WindowFactory;
class WebViewFactory;
class InstanceBus;
class Alerts;
class Workspace;
class EventMonitors;
class SecretStore;
class Permissions;
class AudioEngineFactory;
class SpeechRecognizers;
class AudioFileWriterFactory;
class MediaComposer;
class Menu;
class StatusBar;
class Pointer;
class SpeechSynthesizer;
class CaptureSession;
class FaceDetector;
class WebWindowFactory;
class AppleSignIn;

// The services of one run, handed to the delegate and the bridges. Not owned here:
// the composition root (or a test) owns every one of them for the whole run.
struct Platform {
    base::Loop* loop = nullptr;
    base::Defaults* defaults = nullptr;
    App* app = nullptr;
    Screens* screens = nullptr;
    WindowFactory* windows = nullptr;
    WebViewFactory* webViews = nullptr;
    InstanceBus* bus = nullptr;
    Alerts* alerts = nullptr;
    Workspace* workspace = nullptr;
    EventMonitors* monitors = nullptr;
    base::Http* http = nullptr;
    SecretStore* secrets = nullptr;
    Permissions* permissions = nullptr;
    AudioEngineFactory* audio = nullptr;
    SpeechRecognizers* recognizers = nullptr;
    AudioFileWriterFactory* audioFiles = nullptr;
    MediaComposer* composer = nullptr;
    Menu* mainMenu = nullptr;  // the application's main menu
    StatusBar* statusBar = nullptr;
    Pointer* pointer = nullptr;
    SpeechSynthesizer* synthesizer = nullptr;
    CaptureSession* camera = nullptr;
    FaceDetector* faces = nullptr;
    WebWindowFactory* webWindows = nullptr;  // the sign-in window and its popups
    AppleSignIn* appleSignIn = nullptr;
    // The installed application's resources (share/wenmar), where present.
    std::filesystem::path resources;
};

}  // namespace wenmar::platform

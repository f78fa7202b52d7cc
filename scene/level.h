#pragma once

class CGraphics;
class SceneContext;

// The level: tile map, camera, and the per-frame entry into the script engines.
class CLevel {
public:
    explicit CLevel(SceneContext& scene) : scene_(scene) {}

    // One logic tick: halt and resume requests, then the command scripts or the virtual machine,
    // then the camera.
    void Tick();
    // Draws the background buffer and plays the frame's draw list into the frame buffer.
    void Draw(CGraphics* graphics);

private:
    SceneContext& scene_;
};

// Runs the next phase of loading the current module; false when the module cannot be loaded.
bool LoadModule(SceneContext& scene);

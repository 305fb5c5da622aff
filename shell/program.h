#pragma once

namespace tremora {

// The station program: tremora [--settings FILE] [--headless] [config ...].
int RunTremora(int argc, char** argv);

}  // namespace tremora

// UnitCEFNativeMsg: set-up of the engine's global application object.
#pragma once

class TCefSchemeRegistrarRef;

// Creates GlobalCEFApp with the program's engine settings and its two handlers.
void InitGlobalCEFApp();
// Registers "vexal" as a standard scheme; called by the engine while it starts each process.
void RegisterCustomSchemes(TCefSchemeRegistrarRef& Registrar);

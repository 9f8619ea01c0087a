#pragma once
// Everything a host of the library needs.

#include "Core/Context.h"
#include "Core/Core.h"
#include "Core/Element.h"
#include "Core/ElementDocument.h"
#include "Core/ElementInstancer.h"
#include "Core/ElementText.h"
#include "Core/Event.h"
#include "Core/Factory.h"
#include "Core/Input.h"
#include "Core/Log.h"
#include "Core/Plugin.h"
#include "Core/Property.h"
#include "Core/RenderInterface.h"
#include "Core/SystemInterface.h"
#include "Core/Types.h"
#include "Core/Variant.h"

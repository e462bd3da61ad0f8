// Registers the widget classes with the class registry, so component
// streams (stored form descriptions) can name them.
#pragma once

namespace vcl {

void RegisterControlClasses();

} // namespace vcl

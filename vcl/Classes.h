// Classes: the object and component model.
//
//  - TObject: root class with run-time class information (TClassInfo).
//  - TClassInfo: a class's name, parent, factory, published properties (in
//    declaration order), published methods (event handlers a form file can
//    bind by name) and custom data blocks. The class registry maps names to
//    class information so that form files can create components by class name.
//  - TComponent: ownership (an owner destroys what it owns), names, lookup,
//    component state, Loaded, Notification and free notifications.
//  - TGuard<T>: a borrowed pointer that reads empty once its target is gone.
//  - TEvent<Args...>: a handler bound to an object, with the handler's name.
//  - TStream, TMemoryStream, TList.
//
// Ownership: a component is owned by the component given to its constructor
// (or by nobody). The owner destroys its components when it is destroyed.
// Destroy a component with Free() (or through TOwned<>, whose deleter calls
// Free): that runs the removal notices while the object is still whole, then
// deletes it. Deleting it directly works too; the notices then run from the
// base destructor.
#pragma once

#include "ClassRegistry.h"
#include "Collection.h"
#include "Component.h"
#include "Guard.h"
#include "Lists.h"
#include "PropertyTables.h"
#include "Streams.h"

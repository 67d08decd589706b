// form_classes FORM: reads a form file and prints each component's name and
// class, and each tree view's node count; an error prints
// "form_classes: MESSAGE" and exits with 1. It calls the framework base
// library only, whatever classes the form names.
#include <vesker/vcl/Classes.h>
#include <vesker/vcl/ComCtrls.h>
#include <vesker/vcl/Filer.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: form_classes FORM\n";
        return 2;
    }
    try {
        vcl::TOwned<vcl::TComponent> root(vcl::ReadComponentFromFile(argv[1], nullptr));
        std::cout << root->Name() << ' ' << root->ClassName() << '\n';
        for (vcl::TComponent* c : root->Components()) {
            std::cout << c->Name() << ' ' << c->ClassName();
            if (auto* tree = dynamic_cast<vcl::TCustomTreeView*>(c)) std::cout << " nodes=" << tree->Items().Count();
            std::cout << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << "form_classes: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

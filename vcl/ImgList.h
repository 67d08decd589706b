// ImgList: an image list as a small component (images drawn by a front end).
#pragma once

#include "Classes.h"

namespace vcl {

class TImageList : public TComponent {
    VCL_DECLARE_CLASS(TImageList)
public:
    explicit TImageList(TComponent* owner) : TComponent(owner) {}
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    int Height() const { return FHeight; }
    void SetHeight(int v) { FHeight = v; }

private:
    int FWidth = 16, FHeight = 16;
};

}  // namespace vcl

#include "view/View.h"

#include "platform/FileListBox.h"
#include "platform/graphics/Image.h"
#include "view/ControlPanel.h"
#include "view/SaveJpeg.h"
#include "view/SavePicture.h"

void TForm2::SAVES1Click()
{
    TControlPanel &panel = Panel();
    SavePicture({SaveDialog1, Image1->Picture(), panel.Settings(), [] { Form4->exec(); },
                 [&panel] {
                     panel.FileListBox1().Update();
                     panel.FileListBox1().SetFileName(panel.CurrentFile());
                 },
                 [&panel] { panel.UpdateButtons(); }});
}

// The control panel TForm1.

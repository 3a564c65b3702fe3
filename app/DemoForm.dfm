object DemoForm: TDemoForm
  Caption = '64-bit _alloca'
  ClientWidth = 709
  ClientHeight = 370
  Constraints.MinWidth = 521
  Constraints.MinHeight = 200
  Color = kColorButtonFace
  Font.Color = kColorWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  OnCreate = FormCreate
  object Memo: TMemo
    Left = 8
    Top = 16
    Width = 693
    Height = 289
    Anchors = [kAnchorLeft, kAnchorTop, kAnchorRight, kAnchorBottom]
    Color = kColorBlack
    Font.Color = kColorAqua
    Font.Height = -13
    Font.Name = 'Tahoma'
    Lines.LineAt = (
      '')
    ReadOnly = False
    ScrollBars = kBoth
    WordWrap = False
    TabOrder = 0
  end
  object btAlloca1: TButton
    Left = 8
    Top = 311
    Width = 169
    Height = 39
    Anchors = [kAnchorLeft, kAnchorBottom]
    Caption = '_Alloca Mixed Arith - 1'
    TabOrder = 1
    OnClick = btAlloca1Click
  end
  object btAlloca2: TButton
    Left = 192
    Top = 311
    Width = 169
    Height = 39
    Anchors = [kAnchorLeft, kAnchorBottom]
    Caption = '_Alloca Mixed Arith - 2'
    TabOrder = 2
    OnClick = btAlloca2Click
  end
  object btRecursive: TButton
    Left = 384
    Top = 311
    Width = 129
    Height = 39
    Anchors = [kAnchorLeft, kAnchorBottom]
    Caption = '_Alloca Recursive'
    TabOrder = 3
    OnClick = btRecursiveClick
  end
end

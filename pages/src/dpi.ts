// Logical and physical sizes and positions; logical = physical / scale factor.
export class LogicalSize {
  readonly type = "Logical";
  constructor(readonly width: number, readonly height: number) {}
  toPhysical(scale: number): PhysicalSize {
    return new PhysicalSize(Math.round(this.width * scale), Math.round(this.height * scale));
  }
}

export class PhysicalSize {
  readonly type = "Physical";
  constructor(readonly width: number, readonly height: number) {}
  toLogical(scale: number): LogicalSize {
    return new LogicalSize(this.width / scale, this.height / scale);
  }
}

export class LogicalPosition {
  readonly type = "Logical";
  constructor(readonly x: number, readonly y: number) {}
  toPhysical(scale: number): PhysicalPosition {
    return new PhysicalPosition(Math.round(this.x * scale), Math.round(this.y * scale));
  }
}

export class PhysicalPosition {
  readonly type = "Physical";
  constructor(readonly x: number, readonly y: number) {}
  toLogical(scale: number): LogicalPosition {
    return new LogicalPosition(this.x / scale, this.y / scale);
  }
}

export type AnySize = LogicalSize | PhysicalSize;
export type AnyPosition = LogicalPosition | PhysicalPosition;

// The wire form the shell's window operations take.
export function sizeArgs(size: AnySize): { width: number; height: number; logical: boolean } {
  return { width: size.width, height: size.height, logical: size.type === "Logical" };
}

export function positionArgs(position: AnyPosition): { x: number; y: number; logical: boolean } {
  return { x: position.x, y: position.y, logical: position.type === "Logical" };
}

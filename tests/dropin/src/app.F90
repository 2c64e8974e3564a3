! Provides a module and uses others, so it is compiled first unless the
! build knows what it uses; one of those uses is chosen by #if in an
! INCLUDEd file, which gfortran -cpp alone would not preprocess.
module app
  use shapes
  include 'pick.inc'
  implicit none
  interface
    integer(c_int) function c_twice(x) bind(c)
      import :: c_int
      integer(c_int), value :: x
    end function
  end interface
contains
  subroutine report()
    integer :: n
    call legacy(n)
    print '(a,i0)', 'sides ', sides
    print '(a,a)', 'width ', trim(width_name())
    print '(a,i0)', 'legacy ', n
    print '(a,i0)', 'c ', c_twice(int(sides, c_int))
  end subroutine
end module
